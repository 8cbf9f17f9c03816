#pragma once
// disabled_message_t: the bar over the editor that says the host has stopped running the plug-in.
// Every 250 ms it looks at the time of the processor's last block: when that time has not moved
// since the previous tick it shows itself, otherwise it hides. [message thread] everything; the
// block time is an atomic the audio thread writes.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

#include "plug-in/gui_components/component.h"

class plugin_processor_t;

class disabled_message_t : public component_t, public juce::Timer, public juce::SettableTooltipClient {
 public:
  disabled_message_t();
  ~disabled_message_t() override;

  plugin_processor_t* processor = nullptr;
  // The whole milliseconds of the block time seen by the previous tick; -1 before the first.
  int64_t last_seen_time = -1;
  static constexpr int tooltip_delay_ms = 500;
  juce::TooltipWindow tooltip_window{nullptr, tooltip_delay_ms};
  // Where the block time is read; unset: the processor's last_block_ms(). Tests inject it.
  std::function<double()> block_time;

  // One tick: nothing without a processor or block time source.
  void timerCallback() override;
};
