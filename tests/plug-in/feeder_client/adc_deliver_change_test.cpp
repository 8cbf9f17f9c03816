// The delivery context: one named thread, dispatch order kept across dispatching threads, a
// throwing function costs nothing but itself, drain waits for what was dispatched before it.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "plug-in/feeder_client/adc.deliver_change.h"
#include "tests/log_capture.h"

TEST(adc_deliver_change, runs_in_dispatch_order_on_its_own_thread) {
  auto& deliver = adm_deliver_change_t::instance();
  constexpr int threads = 4, per_thread = 2000;
  std::mutex mutex;
  std::vector<std::vector<int>> seen(threads);
  std::atomic<int> off_thread{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        deliver.dispatch([&, t, i] {
          if (!deliver.on_delivery_thread()) ++off_thread;
          std::lock_guard lock(mutex);
          seen[t].push_back(i);
        });
      }
    });
  }
  for (auto& s : senders) s.join();
  deliver.drain();
  EXPECT_EQ(off_thread, 0);
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t{per_thread});
    for (int i = 0; i < per_thread; ++i) ASSERT_EQ(seen[t][i], i);  // each sender's order is kept
  }

  char name[16] = {};
  deliver.dispatch([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  deliver.drain();
  EXPECT_STREQ(name, "adm_deliver_cha");  // the kernel keeps 15 bytes
}

TEST(adc_deliver_change, a_throwing_function_is_logged_and_the_next_one_runs) {
  log_capture_t log;
  auto& deliver = adm_deliver_change_t::instance();
  std::atomic<int> after{0};
  deliver.dispatch([] { throw std::runtime_error("boom"); });
  deliver.dispatch([] { throw 7; });
  deliver.dispatch([&] { ++after; });
  deliver.drain();
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(log.contains("adm_deliver_change_t, exception in a delivered function: boom"));
  EXPECT_TRUE(log.contains("adm_deliver_change_t, unknown exception in a delivered function"));
}

TEST(adc_deliver_change, drain_inside_a_delivered_function_returns_at_once) {
  auto& deliver = adm_deliver_change_t::instance();
  std::atomic<bool> done{false};
  deliver.dispatch([&] {
    adm_deliver_change_t::instance().drain();
    done = true;
  });
  deliver.drain();
  EXPECT_TRUE(done);
}

TEST(adc_deliver_change, ended_from_a_delivered_function_without_joining_itself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // exit() runs the delivery object's destructor on the delivery thread itself.
  EXPECT_EXIT(
      {
        auto& deliver = adm_deliver_change_t::instance();
        deliver.dispatch([] { std::exit(7); });
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(7), "");
}
