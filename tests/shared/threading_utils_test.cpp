/*
 * Checks the conversion of seconds to clock ticks, the naming of threads and the request for
 * real-time priority. The conversions are plain calls compared with fixed values. Names and
 * priorities belong to the calling thread, so those tests work on short-lived threads, which are
 * joined before their results are read and leave the test runner's own thread unchanged.
 */
#include "shared/threading_utils.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>
#include <thread>

#include "tests/shared/runtime_test_util.h"

TEST(threading_utils, ticks_from_seconds) {
  constexpr uint32_t u32_max = std::numeric_limits<uint32_t>::max();
  struct row_t {
    double seconds;
    uint32_t numer, denom;
    // Expected as seconds * 1e9 * denom / numer: 0.01 s at 125/3 is 10,000,000 * 3 / 125 =
    // 240,000.
    uint32_t ticks;
  } const rows[] = {
      {0.01, 1, 1, 10'000'000},
      {0.0, 1, 1, 0},
      {0.0029, 1, 1, 2'900'000},
      {0.01, 125, 3, 240'000},          // a 24 MHz tick clock
      {1e-9 * 2.9, 1, 1, 2},            // truncated toward zero
      {4.294967295, 1, 1, u32_max},     // the largest value that fits
      {5.0, 1, 1, u32_max},             // out of range: clamped
      {1e300, 1, 1, u32_max},
      {-0.01, 1, 1, 0},
      {std::nan(""), 1, 1, 0},
      {std::numeric_limits<double>::infinity(), 1, 1, u32_max},
      {0.01, 0, 1, 0},                  // no time base
  };
  for (const row_t& r : rows)
    EXPECT_EQ(shared::thread_ticks_from_seconds(r.seconds, r.numer, r.denom), r.ticks)
        << r.seconds << " s at " << r.numer << "/" << r.denom;

  // At a 1/1 time base a tick is a nanosecond, so 0.005 s becomes 5,000,000.
  auto tc = shared::thread_time_constraint(0.01, 0.005, 0.01, 1, 1);
  EXPECT_EQ(tc.period, 10'000'000u);
  EXPECT_EQ(tc.computation, 5'000'000u);
  EXPECT_EQ(tc.constraint, 10'000'000u);
  EXPECT_EQ(tc.preemptible, 1u);
}

namespace {
std::string name_given(const std::string& name) {
  std::string got;
  std::thread([&] {
    shared::set_thread_name(name);
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    got = buf;
  }).join();
  return got;
}
}  // namespace

// The 14 letters before \xc3\xa9 leave room for one byte of it, so the cut falls back to 14 bytes;
// a name of exactly 15 stays whole.
TEST(threading_utils, thread_names_are_cut_to_15_bytes) {
  EXPECT_EQ(name_given("sink_thread"), "sink_thread");
  EXPECT_EQ(name_given("ep_event_sink_thread"), "ep_event_sink_t");
  EXPECT_EQ(name_given("ad_event_sink_t"), "ad_event_sink_t");
  // A two-byte character across the cut is left out whole.
  EXPECT_EQ(name_given("abcdefghijklmn\xc3\xa9z"), "abcdefghijklmn");
}

TEST(threading_utils, raise_thread_priority_succeeds_or_logs_once) {
  // Whether this process may use SCHED_FIFO at all, probed on a thread of its own.
  bool fifo_permitted = false;
  std::thread([&] {
    sched_param sp{};
    sp.sched_priority = 1;
    fifo_permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
  }).join();

  tarnel_test::log_capture_t log("priority");
  // No valid policy is -1, so a failed read cannot pass for either expected outcome.
  int policy = -1;
  sched_param got{};
  std::thread([&] {
    shared::raise_thread_priority(0.01, 0.005, 0.01);
    pthread_getschedparam(pthread_self(), &policy, &got);
  }).join();
  const int failures = log.count("raise_thread_priority fails with kern_return_t == ");
  if (fifo_permitted) {
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_GT(got.sched_priority, 0);
    EXPECT_EQ(failures, 0) << log.text();
  } else {
    // A refused request leaves the policy the new thread inherited, which this expects to be
    // SCHED_OTHER.
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(failures, 1) << log.text();
    EXPECT_NE(log.text().find("0068 err "), std::string::npos) << log.text();
  }
}
