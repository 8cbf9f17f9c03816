#pragma once
// run_paced: host blocks through a processor at the host's pace, on a real-time thread as a host's
// audio thread runs. machine_stall_t: stalls of the machine itself, measured outside the code under test: CPU time the hypervisor
// took from this virtual machine (the "steal" column of /proc/stat, all CPUs) and the lateness of
// the test's own paced host thread. Either beyond the loop's FIFO margin loses audio whatever the
// plug-in does, so a real-time case that saw one is skipped with the figures instead of judged.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "plug-in/engine/plugin_processor.h"
#include "shared/threading_utils.h"

class machine_stall_t {
 public:
  // The margin: about one pre-fill of 256-frame blocks and buffers at 48 kHz. Stolen time is
  // counted over all CPUs, where one stall of the whole machine shows several times.
  static constexpr double margin_ms = 20.0;
  static constexpr double stolen_margin_ms = 50.0;

  static void reset() {
    steal_at_reset() = steal_ms();
    late_max_ns().store(0);
  }
  // [paced thread] how late the thread woke for its block.
  static void note_lateness(std::chrono::nanoseconds late) {
    int64_t v = late.count();
    int64_t cur = late_max_ns().load();
    while (v > cur && !late_max_ns().compare_exchange_weak(cur, v)) {
    }
  }
  static double stolen_ms() { return steal_ms() - steal_at_reset(); }
  static double late_ms() { return static_cast<double>(late_max_ns().load()) / 1e6; }
  static bool seen() { return stolen_ms() > stolen_margin_ms || late_ms() > margin_ms; }
  static std::string text() {
    char buf[160];
    std::snprintf(buf, sizeof buf, "the machine stalled: %.0f ms of CPU stolen, host thread up to %.1f ms late",
                  stolen_ms(), late_ms());
    return buf;
  }

 private:
  static double steal_ms() {
    std::ifstream f("/proc/stat");
    std::string cpu;
    unsigned long long v[8] = {};
    if (!(f >> cpu) || cpu != "cpu") return 0.0;
    for (auto& x : v) f >> x;
    return static_cast<double>(v[7]) * 1000.0 / static_cast<double>(std::max(1L, sysconf(_SC_CLK_TCK)));
  }
  static double& steal_at_reset() {
    static double v = 0.0;
    return v;
  }
  static std::atomic<int64_t>& late_max_ns() {
    static std::atomic<int64_t> v{0};
    return v;
  }
};

// In a real-time case's body, before judging what a paced run returned.
#define SKIP_IF_MACHINE_STALLED() \
  if (machine_stall_t::seen()) GTEST_SKIP() << machine_stall_t::text()

// Runs `blocks` host blocks at the host's pace; `in` fills the host input of block b, `out` sees
// its output. Notes how late the thread woke for each block.
template <class In, class Out>
void run_paced(plugin_processor_t& p, int blocks, int frames, double rate, In&& in, Out&& out) {
  std::thread audio([&] {
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    const double period_s = frames / rate;
    shared::raise_thread_priority(period_s, period_s * 0.25, period_s * 0.75);
    auto next = std::chrono::steady_clock::now();
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * period_s));
    for (int b = 0; b < blocks; ++b) {
      if (b > 0) machine_stall_t::note_lateness(std::chrono::steady_clock::now() - next);
      in(buffer, b);
      p.processBlock(buffer, midi);
      out(buffer, b);
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
  audio.join();
}
