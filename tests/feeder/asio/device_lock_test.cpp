/*
 * Tests the device lock's guards: nesting within one thread, the refused upgrade, and a writer's
 * announcement that makes buffer switches skip instead of queue. Small scenarios use promises and
 * flags to fix the order of threads, and a seeded stress run then checks exclusion and how many
 * switches a writer waits for. The lock's bookkeeping is per thread, so whether it is free is
 * always probed from another thread.
 */
#include "feeder/asio/device_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "tests/log_capture.h"

namespace {

struct device_t {
  std::shared_mutex device_lock;
  std::mutex gate_mutex;
  std::atomic<bool> reconfig_pending{false};
};

// The probe needs its own thread because try_lock on a std::shared_mutex the caller already owns
// is undefined. The join makes `free` readable here.
bool lock_is_free(std::shared_mutex& lock) {
  bool free = false;
  std::thread other([&] {
    free = lock.try_lock();
    if (free) lock.unlock();
  });
  other.join();
  return free;
}

using clock_type = std::chrono::steady_clock;

}  // namespace

TEST(device_lock, same_thread_nests_exclusive_shared_and_exclusive) {
  device_t d;
  {
    rw_guard_t outer(d.device_lock, false);
    acquire_lock(outer);
    ASSERT_TRUE(outer.held);
    {
      // A shared request under the thread's own exclusive hold is counted as nested, so
      // shared_count stays 0 while the second exclusive guard raises exclusive_count to 2.
      rw_guard_t reader(d.device_lock, true);
      acquire_lock(reader);
      rw_guard_t inner(d.device_lock, false);
      acquire_lock(inner);
      EXPECT_TRUE(reader.held && inner.held);
      const rw_entry_t* e = rw_entry_of(d.device_lock);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->exclusive_count, 2);
      EXPECT_EQ(e->shared_count, 0);
      EXPECT_EQ(e->nested_shared_count, 1);
    }
    // The inner guards are gone, yet the outer one must still keep other threads out.
    EXPECT_FALSE(lock_is_free(d.device_lock));
  }
  EXPECT_TRUE(lock_is_free(d.device_lock));
  EXPECT_EQ(rw_entry_of(d.device_lock), nullptr);
}

TEST(device_lock, shared_twice_then_released_and_an_upgrade_is_refused) {
  log_capture_t log;
  device_t d;
  {
    rw_guard_t a(d.device_lock, true), b(d.device_lock, true);
    acquire_lock(a);
    acquire_lock(b);
    EXPECT_EQ(rw_entry_of(d.device_lock)->shared_count, 2);
    // The thread would wait for its own shared holds to end. The request returns with `held`
    // false, so the guard has nothing to release later.
    rw_guard_t upgrade(d.device_lock, false);
    acquire_lock(upgrade);
    EXPECT_FALSE(upgrade.held);
    EXPECT_EQ(log.count("lock upgrade requested but it's not supported. All will hang now"), 1);
    // An early release must not be repeated by b's destructor; the check after the block would
    // show a wrong balance.
    release_lock(b);
    EXPECT_EQ(rw_entry_of(d.device_lock)->shared_count, 1);
    EXPECT_FALSE(lock_is_free(d.device_lock));
  }
  EXPECT_TRUE(lock_is_free(d.device_lock));
}

TEST(device_lock, announced_writer_makes_a_switch_skip_while_another_switch_is_inside) {
  device_t d;
  std::promise<void> inside, leave;
  // Stays inside with the lock held shared, so the writer can announce itself but not enter.
  std::thread third([&] {
    rw_guard_t g(d.device_lock, true);
    ASSERT_TRUE(device_switch_enter(d.gate_mutex, d.reconfig_pending, g));
    inside.set_value();
    leave.get_future().wait();
  });
  inside.get_future().wait();
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    device_writer_t w(d.device_lock, d.gate_mutex, d.reconfig_pending);
    writer_in = true;
  });
  while (!d.reconfig_pending.load()) std::this_thread::yield();
  // Starts as true, so only the refused entry can make it false.
  bool entered = true;
  std::thread second([&] {
    rw_guard_t g(d.device_lock, true);
    entered = device_switch_enter(d.gate_mutex, d.reconfig_pending, g);
  });
  second.join();  // returns while the third switch is still inside
  EXPECT_FALSE(entered);
  // The writer is still waiting, so the skip came from its announcement and not from an exclusive
  // hold.
  EXPECT_FALSE(writer_in);
  leave.set_value();
  third.join();
  writer.join();
  EXPECT_TRUE(writer_in);
  EXPECT_FALSE(d.reconfig_pending);
  EXPECT_TRUE(lock_is_free(d.device_lock));
}

TEST(device_lock, a_throwing_writer_section_clears_the_announcement) {
  device_t d;
  try {
    device_writer_t w(d.device_lock, d.gate_mutex, d.reconfig_pending);
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(d.reconfig_pending);
  EXPECT_TRUE(lock_is_free(d.device_lock));
  // The gate must be free as well, or the next switch or writer would block on it.
  EXPECT_TRUE(d.gate_mutex.try_lock());
  d.gate_mutex.unlock();
}

// Two switch threads at about 1 kHz, each holding the lock shared for a while, against 200 writer
// sections: no switch is inside while a writer is, and a writer waits at most for the switches
// that were inside or already past the gate when it announced itself, one per switch thread. A
// switch that ends while a writer is announced (so before the writer is in) is one the writer
// waited for; later switches skip and never queue in front of it.
TEST(device_lock, seeded_stress_switches_against_writers) {
  constexpr int switch_threads = 2;
  device_t d;
  std::atomic<int> switches_inside{0}, writers_inside{0}, overlaps{0}, waited_for{0};
  std::atomic<bool> stop{false};
  std::atomic<long> switches_run{0}, switches_skipped{0};
  const auto hold = std::chrono::microseconds(300);
  auto switch_thread = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(0, 200);
    while (!stop) {
      {
        rw_guard_t g(d.device_lock, true);
        if (device_switch_enter(d.gate_mutex, d.reconfig_pending, g)) {
          // Each side raises its own counter before reading the other's, so if both were ever
          // inside together, at least one of them would see it.
          ++switches_inside;
          if (writers_inside.load()) ++overlaps;
          const auto start = clock_type::now();
          // Spins because a sleep this short could last much longer and change the timing.
          while (clock_type::now() < start + hold) {
          }
          // Lowered while the lock is still held; after the release a writer could enter and count
          // a switch that had already finished.
          --switches_inside;
          // Still inside: an announced writer cannot be in yet.
          if (d.reconfig_pending.load()) ++waited_for;
          ++switches_run;
        } else {
          ++switches_skipped;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(700 + jitter(rng)));
    }
  };
  std::thread s1(switch_thread, 11u), s2(switch_thread, 23u);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> pause(0, 1500);
  int most_waited_for = 0, sections_that_waited = 0;
  for (int i = 0; i < 200; ++i) {
    {
      device_writer_t w(d.device_lock, d.gate_mutex, d.reconfig_pending);
      // No switch is inside now, so the exchange takes exactly the switches that ended under an
      // announcement since the previous section.
      const int n = waited_for.exchange(0);
      most_waited_for = std::max(most_waited_for, n);
      sections_that_waited += n > 0;
      ++writers_inside;
      if (switches_inside.load()) ++overlaps;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      --writers_inside;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
  }
  stop = true;
  s1.join();
  s2.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_LE(most_waited_for, switch_threads);
  std::printf("writer sections that waited for a switch: %d of 200, at most %d switches\n", sections_that_waited,
              most_waited_for);
  // Both outcomes must have occurred, or the run would have shown nothing about the gate.
  EXPECT_GT(switches_run, 0);
  EXPECT_GT(switches_skipped, 0);
}
