#pragma once
// as_io_t: the IO thread of the test audio server. It paces cycles of N frames on
// CLOCK_MONOTONIC absolute sleeps (period N / rate) and runs, per cycle k: GetZeroTimeStamp,
// then Begin/Do/End 'read' on the input stream, the mix, and Begin/Do/End 'rite' on the output
// stream, with sample times k·N. The IO time of a cycle runs from BeginIOOperation('read') to the
// return of EndIOOperation('rite').
//
// The mix of cycle k is the sum of what the mix source supplies (applications) and, with loop
// on, cycle k's input.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "stand-in/audio_server/as_harness.h"

struct as_io_stats_t {
  uint64_t io_cycles = 0;
  uint64_t late_cycles = 0;
  double max_io_us = 0;
  double p99_io_us = 0;
  uint64_t zts_backwards = 0;  // zero time stamps that went back
  uint64_t do_io_failures = 0;  // DoIOOperation answers other than 0
  // Cycles in which the IO thread gave up its core inside the IO steps (a blocking call: a lock,
  // a full socket) and cycles in which the machine took it away (preempted): what made a cycle
  // slow, rather than how slow it was.
  uint64_t blocked_cycles = 0;
  uint64_t preempted_cycles = 0;
  // The IO time of the cycles that kept their core throughout (neither blocked nor preempted):
  // the cost of the IO steps, without what the machine's other threads took.
  uint64_t kept_cycles = 0;
  double p99_kept_us = 0;
  double max_kept_us = 0;
};

class as_io_t {
 public:
  struct options_t {
    double rate = 44100;
    uint32_t frames = 512;
    // A change of the IO buffer at run time: after `change_after_s` seconds of IO the cycles have
    // `change_frames` frames (0: no change).
    double change_after_s = 0;
    uint32_t change_frames = 0;
    bool loop = false;
    std::string record_input;  // interleaved float32 of every ReadInput
    AudioObjectID device = 3, input_stream = 4, output_stream = 5;
    UInt32 client_id = 1;
  };
  // Called on the IO thread after ReadInput (sample time, frames, interleaved stereo).
  using input_tap_t = std::function<void(uint64_t, uint32_t, const float*)>;
  // Called on the IO thread to add into the mix (sample time, frames, interleaved stereo).
  using mix_source_t = std::function<void(uint64_t, uint32_t, float*)>;

  explicit as_io_t(as_harness_t& h) : m_h(h) {}
  ~as_io_t() { stop(); }

  // AddDeviceClient + StartIO (after a configuration change when the rate is not 44100), then
  // starts the IO thread. False when the driver refused.
  bool start(const options_t& o, input_tap_t tap = {}, mix_source_t mix = {});
  // Ends the thread, then StopIO + RemoveDeviceClient.
  void stop();
  as_io_stats_t stats() const;
  bool running() const { return m_thread.joinable(); }
  uint64_t cycles() const { return m_cycles.load(); }

 private:
  void body();

  as_harness_t& m_h;
  options_t m_o;
  input_tap_t m_tap;
  mix_source_t m_mix;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_cycles{0};
  mutable std::mutex m_stats_mutex;
  as_io_stats_t m_stats;
  std::vector<double> m_io_us;
  std::vector<double> m_kept_us;
};
