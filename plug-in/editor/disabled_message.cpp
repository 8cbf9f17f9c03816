/*
 * Turns a stalled block time into a visible bar. The constructor starts the timer and sets the
 * tooltip; each timerCallback() then compares the current block time with last_seen_time, the only
 * state carried between ticks.
 */
#include "plug-in/editor/disabled_message.h"

#include "plug-in/engine/plugin_processor.h"

disabled_message_t::disabled_message_t() : component_t("disabled_message") {
  tooltip_window.setMillisecondsBeforeTipAppears(tooltip_delay_ms);
  startTimer(250);
  setAlwaysOnTop(true);
  setTooltip(juce::CharPointer_UTF8(
      "DAWs use dynamic plugin processing and as a result will disable plugins in a channel if there is no audio signal in "
      "the channel\xe2\x80\x99s input.\n\nAssigning an audio signal to the channel\xe2\x80\x99s input will stop the DAW from "
      "disabling the plugins on the channel.\n\nAlternatively, Pro Tools allows you to disable Dynamic Plugin Processing "
      "entirely in the Playback engine, which will prevent plugins from being disabled when there is no audio signal "
      "present."));
}

disabled_message_t::~disabled_message_t() { stopTimer(); }

void disabled_message_t::timerCallback() {
  double ms = 0.0;
  // An injected source wins over the processor.
  if (block_time) {
    ms = block_time();
  } else if (processor != nullptr) {
    ms = processor->last_block_ms();
  } else {
    return;
  }
  // Fractions are dropped before comparing: 1500.2 and 1500.9 both become 1500 and count as a time
  // that has not moved.
  const auto t = static_cast<int64_t>(ms);
  if (t == last_seen_time) {
    setVisible(true);
  } else {
    last_seen_time = t;
    setVisible(false);
  }
}
