#pragma once
// processor_events_t: how the engine notifies the editor.
//
// Every operation may be called from any thread (the audio thread, the device-change delivery
// context, the player's and recorder's threads, the message thread). The editor only queues the
// work to the message thread: no operation blocks the caller beyond the editor's queue mutex, except
// update_records with `now` true, which does its work at once on the calling thread.

#include <juce_core/juce_core.h>

#include "plug-in/media/thumbnail_buffer.h"

// A direction in the calls between processor and editor.
enum source_e : int {
  source_ext_input = 2,   // device to plug-in to host output
  source_ext_output = 3,  // host input to plug-in to device
};

class processor_events_t {
 public:
  virtual ~processor_events_t() = default;
  // The list of recordings changed; `name` is the file to select, or empty. The engine passes false.
  virtual void update_records(juce::String const& name, bool now) = 0;
  // A new waveform window of the player.
  virtual void draw_wave_form(thumbnail_buffer_t window) = 0;
  // The recorder or the player started or stopped; the engine passes false.
  virtual void recorder_player_state_changed(bool now) = 0;
  // Device names, channels, buffer sizes, latencies or resampler states may have changed.
  virtual void update_device_gui() = 0;
  // A round-trip result: > 0 frames, 0 no result, < 0 an error.
  virtual void update_measurement_latency(int frames) = 0;
  // MIDI variant: the MIDI device list changed.
  virtual void update_midi_dev_list() = 0;
  // MIDI variant: the clock tempo or the sync flag changed.
  virtual void update_midi_clock() = 0;
};
