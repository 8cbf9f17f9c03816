// The delivery context: one named thread, dispatch order kept across dispatching threads, a
// throwing function costs nothing but itself, drain waits for what was dispatched before it, a
// retire ends the thread after its queue and the next dispatch starts another.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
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

// The client's last user retires the thread: what is queued runs first, with what it queues in turn,
// a function still waiting for its time is dropped, the thread is gone when retire returns, and the
// next dispatch starts a new one.
TEST(adc_deliver_change, a_retire_runs_the_queue_dry_joins_the_thread_and_the_next_dispatch_starts_another) {
  auto& deliver = adm_deliver_change_t::instance();
  std::atomic<int> ran{0};
  std::atomic<bool> late_ran{false};
  std::atomic<pid_t> first_tid{0};
  deliver.dispatch_after(std::chrono::hours(1), [&] { late_ran = true; });
  deliver.dispatch([&] {
    first_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the retire comes while this runs
    ++ran;
    adm_deliver_change_t::instance().dispatch([&] { ++ran; });
  });
  while (first_tid == 0) std::this_thread::yield();
  deliver.retire();
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(late_ran);
  const std::string task = "/proc/self/task/" + std::to_string(first_tid.load());
  EXPECT_NE(::access(task.c_str(), F_OK), 0) << "the delivery thread is still there";

  std::atomic<pid_t> next_tid{0};
  deliver.dispatch([&] { next_tid = static_cast<pid_t>(::syscall(SYS_gettid)); });
  deliver.drain();
  EXPECT_NE(next_tid, 0);
  EXPECT_NE(next_tid, first_tid);
}
