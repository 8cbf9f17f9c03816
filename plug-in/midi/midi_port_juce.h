#pragma once
// The system's MIDI outputs through JUCE's MidiOutput (ALSA sequencer on Linux, CoreMIDI, WinMM),
// JUCE's play head read for the MIDI steps of a block, the forwarding of a block's MidiBuffer, and a
// message-thread watcher of the output list (polled: JUCE 7 has no device-list notification).

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

#include "plug-in/midi/midi_device_watcher.h"
#include "plug-in/midi/midi_port.h"
#include "plug-in/midi/processor_midi.h"

// Without a sequencer the list is empty and nothing opens.
class juce_midi_system_t final : public midi_system_it {
 public:
  std::vector<midi_port_info_t> outputs() override;
  std::unique_ptr<midi_port_it> open(const std::string& identifier) override;
  uint32_t now_ms() override;  // juce::Time::getMillisecondCounter
};

// Makes the processor's MIDI system: JUCE's unless a test has put its own in. [message thread]
std::function<std::unique_ptr<midi_system_it>()>& midi_system_factory();

// The MIDI steps' reading of the position: absent values 0, tempo 120; no play head or no position
// gives a stopped transport at 0.
midi_host_position_t midi_read_position(juce::AudioPlayHead* play_head);

// [audio thread] schedules the block's events on the open output, a quarter block late on the host
// timeline, and empties the buffer; without an open output (or before a sample rate is known) the
// buffer is left as it is.
void midi_forward_buffer(processor_midi_t& midi, juce::MidiBuffer& buffer, int64_t cur, int frames, double rate);

// Polls the output list on the message thread and calls `changed` there when it differs.
class midi_device_list_timer_t final : private juce::Timer {
 public:
  midi_device_list_timer_t(midi_system_it& system, std::function<void()> changed, int interval_ms = 1000);
  ~midi_device_list_timer_t() override;

 private:
  void timerCallback() override;

  midi_device_watcher_t m_watcher;
  std::function<void()> m_changed;
};
