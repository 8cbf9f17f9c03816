// The MIDI clock's timing: 10 s at 120 BPM, the deviation of every tick from its place on the grid
// of the first tick, once with the clock thread's raised priority and once at normal priority.
// Prints median, 99th percentile and maximum of the absolute deviation.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "plug-in/midi/mc_generator.h"
#include "shared/cmd_line.h"

namespace {

// The process clock, optionally without the priority request.
struct bench_time_t final : mc_time_it {
  // Set by run() before the generator is created and left alone after that.
  bool raise = true;
  long double now() override { return mc_system_time().now(); }
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, long double seconds) override {
    mc_system_time().wait(cv, lock, seconds);
  }
  // With raise off the request is dropped, so the calling thread keeps the priority it already
  // has.
  void raise_priority(double period, double computation, double constraint) override {
    if (raise) mc_system_time().raise_priority(period, computation, constraint);
  }
};

// Collects a time stamp for each tick. The vector has no lock, so run() reads it only after the
// generator has been stopped and destroyed.
struct tick_times_t final : mc_event_sink_it {
  std::vector<long double> t;
  std::atomic<int> policy{-1};
  void on_midi_clock_event() override {
    t.push_back(mc_system_time().now());
    // Asked once, from inside the callback, because 0 means the calling thread. With fewer than
    // two ticks the value stays -1 and prints as "other".
    if (t.size() == 2) policy = sched_getscheduler(0);
  }
};

void run(bool raise, double seconds) {
  const double bpm = 120;
  bench_time_t time;
  time.raise = raise;
  tick_times_t sink;
  // 120 BPM gives 48 ticks a second, so 60 a second plus 16 leaves headroom: 616 places for about
  // 481 ticks in 10 s. This keeps reallocation out of the timed callback.
  sink.t.reserve(static_cast<size_t>(seconds * 60) + 16);
  {
    // The generator uses sink and time, so it lives in an inner scope and ends before either of
    // them.
    mc_generator_t gen(&sink, bpm, time);
    gen.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    gen.stop();
  }
  const long double tick = mc_tick_seconds(bpm);
  std::vector<double> dev_us;
  double early_max = 0;
  for (size_t k = 0; k < sink.t.size(); ++k) {
    // Positive is late, negative early. Tick 48 belongs exactly 1 s after tick 0, whose own
    // deviation is zero by definition.
    double d = static_cast<double>((sink.t[k] - (sink.t[0] + tick * k)) * 1e6L);
    // Starts at zero and only goes down, so it stays 0 when no tick came early.
    early_max = std::min(early_max, d);
    dev_us.push_back(std::fabs(d));
  }
  std::sort(dev_us.begin(), dev_us.end());
  // Nearest rank in the sorted list, which must not be empty: with 481 values, 0.99 picks index
  // 475.
  auto pct = [&](double p) { return dev_us[std::min(dev_us.size() - 1, static_cast<size_t>(p * (dev_us.size() - 1) + 0.5))]; };
  const char* policy = sink.policy == SCHED_FIFO ? "SCHED_FIFO" : sink.policy == SCHED_OTHER ? "SCHED_OTHER" : "other";
  // The expected count has one extra for the tick at time zero: 10 s gives 480 + 1.
  std::printf("%-16s policy %-11s ticks %5zu (expected %5.0f)  |dev| median %8.1f us  p99 %8.1f us  max %8.1f us  (earliest %6.1f us)\n",
              raise ? "raised priority" : "normal priority", policy, sink.t.size(), seconds * bpm * 24 / 60 + 1, pct(0.5),
              pct(0.99), dev_us.back(), early_max);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  try {
    if (argc > 2) throw shared::cmd_line_error_e("usage: midi_clock_jitter_bench [SECONDS]");
    if (argc > 1) seconds = shared::cmd_line_real("SECONDS", argv[1], 0.1, 3600);
  } catch (const shared::cmd_line_error_e& e) {
    std::fprintf(stderr, "midi_clock_jitter_bench: %s\n", e.what());
    return shared::cmd_line_usage_exit;
  }
  std::printf("MIDI clock jitter, 120 BPM (tick %.3f ms), %.0f s per run\n", 1000.0 * static_cast<double>(mc_tick_seconds(120)), seconds);
  // The runs follow one another, so the two clock threads never compete.
  run(true, seconds);
  run(false, seconds);
  return 0;
}
