#pragma once
// The processor's MIDI output: the chosen device, the own or host-following clock tempo, the clock
// generator that sends timing clock to the open device, and the forwarding of the host's events on
// the host timeline.
//
// Threads and locks: the message thread (device choice, sync switch, tempo field, device-list
// changes), the host's audio thread (tempo follow and forwarding), the clock thread (one lock per
// tick). `midi_mutex` is only ever held for a few sends or field updates: devices are opened and
// closed outside it. Lock order: the selection lock (device choice only), then `midi_mutex`, then
// the generator's mutex; the clock thread is stopped and joined with neither of the last two held.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "plug-in/midi/mc_generator.h"
#include "plug-in/midi/midi_port.h"
#include "plug-in/midi/midi_timeline.h"

inline constexpr const char* midi_device_none = "None";

class processor_midi_t {
 public:
  // `sink` receives the clock ticks (the processor, which calls on_midi_clock_event); `system` and
  // `time` outlive this object.
  processor_midi_t(midi_system_it& system, mc_event_sink_it* sink, mc_time_it& time = mc_system_time());
  // Stops the clock thread, then closes the device.
  ~processor_midi_t();
  processor_midi_t(const processor_midi_t&) = delete;
  processor_midi_t& operator=(const processor_midi_t&) = delete;

  // Opens the named output (or closes it for "None", after All Notes Off on channels 1 to 16) and
  // runs the clock while one is open. A name that is missing or fails to open gives "None".
  void set_midi_output_device(const std::string& name);
  void set_midi_sync(bool on);
  // The user's tempo, limited to 5..999 BPM; the generator follows unless the host drives it.
  void set_midi_clock(double bpm);
  // State restore: the three saved values; the tempo reaches a running generator too.
  void restore(double clock, const std::string& device, bool sync_to_host);

  // [clock thread] sends one timing-clock byte when an output is open.
  void on_midi_clock_event();

  // [audio thread] with sync on, takes the host's tempo (one that is not finite or not positive is
  // ignored; kept within 5..999). True when `midi_clock` changed and the editor should refresh.
  bool follow_host_tempo(double host_tempo);

  // [audio thread] when an output is open, calls emit(port, start_ms) under `midi_mutex` with the
  // counter time of the block's first frame on the host timeline, and answers true; false when no
  // output is open (the host keeps the events).
  template <class emit_fn>
  bool forward_block(int64_t cur, int frames, double rate, emit_fn&& emit) {
    std::lock_guard<std::mutex> lock(midi_mutex);
    if (!midi_output) return false;
    emit(*midi_output, midi_timeline_start_ms(timeline, cur, frames, rate));
    return true;
  }

  // The device list changed: a chosen device that is no longer listed switches the output to "None".
  void device_list_changed();

  std::string output_device();
  double clock();
  bool sync_to_host();
  bool is_open();

  // Guarded by midi_mutex: the four fields below it and every send to the device.
  std::mutex midi_mutex;
  std::string midi_output_device = midi_device_none;
  std::unique_ptr<midi_port_it> midi_output;
  double midi_clock = 120.0;
  bool midi_sync_to_host = false;
  // The host timeline of the forwarded events; stepped by the audio thread only.
  midi_timeline_t timeline;
  // Created by the first device choice; destroyed first.
  std::shared_ptr<mc_generator_t> mc_generator;

 private:
  midi_system_it& m_system;
  mc_event_sink_it* m_sink;
  mc_time_it& m_time;
  // Serialises device choices: each one closes, opens, stops and starts with midi_mutex released.
  std::mutex m_select_mutex;
};
