#include "plug-in/midi/mc_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "tests/plug-in/midi/midi_fakes.h"

namespace {

// Records the virtual time of every tick; `on_tick` runs on the clock thread after tick n is recorded.
struct tick_recorder_t final : mc_event_sink_it {
  explicit tick_recorder_t(fake_time_t& time) : time(time) {}
  void on_midi_clock_event() override {
    long double t = time.now();
    size_t n;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ticks.push_back(t);
      n = ticks.size() - 1;
    }
    if (on_tick) on_tick(n);
  }
  std::vector<long double> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return ticks;
  }
  fake_time_t& time;
  std::mutex mutex;
  std::vector<long double> ticks;
  std::function<void(size_t)> on_tick;
};

constexpr long double t0 = 100.0L;
// The halving waits end once less than two guards remain, so a tick may come that much early.
constexpr long double tolerance = 20e-6L;

std::vector<long double> run_until(long double seconds, double tempo, std::function<void(size_t, mc_generator_t&)> hook = {}) {
  fake_time_t time(t0 + seconds);
  tick_recorder_t sink(time);
  mc_generator_t gen(&sink, tempo, time);
  if (hook) sink.on_tick = [&](size_t n) { hook(n, gen); };
  gen.start();
  EXPECT_TRUE(time.wait_until_blocked());
  gen.stop();
  return sink.snapshot();
}

TEST(mc_generator, ticks_lie_on_an_absolute_grid_from_the_first_one_at_once) {
  struct row_t {
    double bpm;
    int per_second;
  };
  for (row_t row : {row_t{120, 48}, row_t{60, 24}, row_t{90, 36}, row_t{999, 400}}) {
    SCOPED_TRACE(row.bpm);
    std::vector<long double> ticks = run_until(10.0L, row.bpm);
    long double tick = 60.0L / (row.bpm * 24);
    ASSERT_GE(ticks.size(), static_cast<size_t>(row.per_second * 9));
    EXPECT_EQ(ticks[0], t0);
    for (size_t k = 0; k < ticks.size(); ++k) {
      ASSERT_NEAR(static_cast<double>(ticks[k] - (t0 + tick * k)), 0.0, static_cast<double>(tolerance)) << k;
      ASSERT_LE(ticks[k], t0 + tick * k + 1e-12L);  // never late on virtual time: the waits aim at the grid
    }
    long per_second = std::count_if(ticks.begin(), ticks.end(), [](long double t) { return t < t0 + 1.0L - tolerance; });
    EXPECT_EQ(per_second, row.per_second);
  }
}

TEST(mc_generator, a_tempo_change_sends_the_pending_tick_and_restarts_the_grid) {
  const size_t change_at = 10;
  std::vector<long double> ticks = run_until(3.0L, 120, [&](size_t n, mc_generator_t& gen) {
    if (n == change_at) {
      EXPECT_TRUE(gen.set_tempo(60));
    }
  });
  const long double old_tick = 60.0L / (120 * 24);
  const long double new_tick = 60.0L / (60 * 24);
  ASSERT_GT(ticks.size(), change_at + 10);
  // The tick already waited for comes at the old spacing ...
  EXPECT_NEAR(static_cast<double>(ticks[change_at + 1] - ticks[change_at]), static_cast<double>(old_tick), 20e-6);
  // ... and from there the ticks are 41.667 ms apart, on a grid from that tick.
  for (size_t k = change_at + 2; k < ticks.size(); ++k) {
    ASSERT_NEAR(static_cast<double>(ticks[k] - ticks[k - 1]), 0.041667, 20e-6) << k;
    ASSERT_NEAR(static_cast<double>(ticks[k] - (ticks[change_at + 1] + new_tick * (k - change_at - 1))), 0.0, 20e-6) << k;
  }
}

TEST(mc_generator, tempi_are_kept_within_5_and_999_bpm) {
  fake_time_t time;
  tick_recorder_t sink(time);
  mc_generator_t gen(&sink, 0.0, time);
  EXPECT_EQ(gen.tempo(), 5.0);
  struct row_t {
    double in, kept;
  };
  for (row_t row : {row_t{2000, 999}, row_t{-3, 5}, row_t{INFINITY, 999}, row_t{NAN, 120}, row_t{4.9, 5}, row_t{998.5, 998.5}})
    EXPECT_EQ((gen.set_tempo(row.in), gen.tempo()), row.kept) << row.in;
  EXPECT_FALSE(gen.set_tempo(998.5));
  EXPECT_NEAR(static_cast<double>(mc_guard_seconds(120)), 4.3412e-6, 1e-9);
}

TEST(mc_generator, the_priority_is_raised_with_the_tick_as_period_at_start_and_on_each_change) {
  fake_time_t time(t0 + 1.0L);
  tick_recorder_t sink(time);
  mc_generator_t gen(&sink, 120, time);
  sink.on_tick = [&](size_t n) {
    if (n == 3) gen.set_tempo(60);
  };
  gen.start();
  ASSERT_TRUE(time.wait_until_blocked());
  gen.stop();
  std::vector<double> periods = time.periods();
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_DOUBLE_EQ(periods[0], 60.0 / (120 * 24));
  EXPECT_DOUBLE_EQ(periods[1], 60.0 / (60 * 24));
}

TEST(mc_generator, a_stop_ends_the_wait_without_the_tick_and_a_restart_ticks_at_once) {
  fake_time_t time(t0 + 0.49L);
  tick_recorder_t sink(time);
  mc_generator_t gen(&sink, 120, time);
  gen.start();
  ASSERT_TRUE(time.wait_until_blocked());
  gen.stop();
  size_t count = sink.snapshot().size();
  EXPECT_EQ(count, 24u);  // 0 .. 23 lie before 0.49 s, the 24th was being waited for
  gen.stop();  // a second stop is harmless
  gen.start();
  // The restarted thread runs freely past the limit; its first tick comes at once.
  for (int i = 0; i < 6000 && sink.snapshot().size() == count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  gen.stop();
  std::vector<long double> ticks = sink.snapshot();
  ASSERT_GT(ticks.size(), count);
  EXPECT_NEAR(static_cast<double>(ticks[count] - ticks[count - 1]), 60.0 / (120 * 24) - 0.0003, 0.0003);
}

TEST(mc_generator, stress_tempo_changes_and_restarts_against_a_free_running_clock) {
  fake_time_t time;  // never blocks: the clock thread ticks as fast as it can
  std::atomic<long> ticks{0};
  struct counter_t final : mc_event_sink_it {
    std::atomic<long>* n;
    void on_midi_clock_event() override { ++*n; }
  } sink;
  sink.n = &ticks;
  mc_generator_t gen(&sink, 120, time);
  std::atomic<bool> done{false};
  std::thread tempo_thread([&] {
    // The index wraps within the tempo range: a busy machine runs this loop many million times.
    for (int i = 0; !done; i = (i + 1) % 995) gen.set_tempo(5 + (i * 37) % 995);
  });
  for (int i = 0; i < 200; ++i) {
    gen.start();
    long before = ticks.load();
    while (ticks.load() == before) std::this_thread::yield();
    gen.stop();
  }
  done = true;
  tempo_thread.join();
  EXPECT_GE(ticks.load(), 200);
}

}  // namespace
