#include "shared/stall_witness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <pthread.h>
#include <sched.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "shared/stall_judge.h"
#include "shared/stall_road.h"
#include "tests/stall_hog.h"

namespace {

void spin_ms(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
  }
}

// The kernel's run-queue wait of thread `tid` of this process so far (ms): the time it was
// runnable and not running.
double run_queue_wait_ms(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  unsigned long long ran_ns = 0, waited_ns = 0;
  f >> ran_ns >> waited_ns;
  return static_cast<double>(waited_ns) / 1e6;
}

void set_fifo(int priority) {
  sched_param sp{};
  sp.sched_priority = priority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
}

}  // namespace

// A thread above the witness stops its CPU; one at the loop's priority, spinning as long, does not.
TEST(stall_witness, sees_a_cpu_taken_above_it_and_not_one_taken_by_a_loop_thread) {
  stall::stall_witness_t w;
  if (!w.active()) GTEST_SKIP() << "no witness: " << w.state();
  EXPECT_NE(w.state().find("SCHED_FIFO 80 on"), std::string::npos) << w.state();
  const int cpu = test_cpu();
  for (bool above : {true, false}) {
    const int64_t from = stall::now_ns();
    std::atomic<bool> took{false};
    if (above) {
      hog_cpu(cpu, 100, &took).join();
      ASSERT_TRUE(took.load());
    } else {
      std::thread([cpu] {
        pin_to(cpu);
        set_fifo(10);
        spin_ms(100);
      }).join();
    }
    const int64_t to = stall::now_ns();
    const double stopped = w.stopped_ms(cpu, from, to);
    std::printf("%s: CPU %d stopped %.1f ms\n", above ? "above the witness" : "at the loop's priority", cpu, stopped);
    if (above) {
      EXPECT_GE(stopped, 90.0);
      EXPECT_EQ(w.longest(from, to).cpu, cpu);
      EXPECT_GE(stall::judge(w, nullptr, from, to).stalled(), true);
    } else {
      EXPECT_LT(stopped, stall::margin_ms);
    }
  }
}

// A stop of 1.5 ms falls on one of the witness's deadlines and makes it 0.5 to 1.5 ms late: each
// such stop is seen, whatever its phase against the deadlines. A halted virtual CPU that its host
// runs late stops as briefly, and takes a road thread's wake-up with it.
TEST(stall_witness, sees_each_stop_shorter_than_two_of_its_periods) {
  stall::stall_witness_t w;
  if (!w.active()) GTEST_SKIP() << "no witness: " << w.state();
  const int cpu = test_cpu();
  int seen = 0;
  std::string missed;
  for (int i = 0; i < 10; ++i) {
    const int64_t from = stall::now_ns();
    std::atomic<bool> took{false};
    hog_cpu(cpu, 1.5, &took).join();
    ASSERT_TRUE(took.load());
    // The witness records the stop when it runs again, right after the hog.
    std::this_thread::sleep_for(std::chrono::microseconds(3000 + 170 * i));
    const double stopped = w.stopped_ms(cpu, from, stall::now_ns());
    if (stopped >= 0.45) {
      ++seen;
    } else {
      missed += " " + std::to_string(stopped);
    }
  }
  EXPECT_EQ(seen, 10) << "stops seen as (ms):" << missed;
}

// A paced loop pinned to one CPU at the loop's priority, 5 ms blocks; block 20 is 100 ms late for
// three reasons. Its own sleep and its own spin are ours; a thread above the witness on its CPU is
// the machine's, and the verdict names the witness.
TEST(block_clock, a_late_block_is_ours_unless_the_machine_took_its_cpu) {
  stall::stall_witness_t w;
  if (!w.active()) GTEST_SKIP() << "no witness: " << w.state();
  enum class cause_e { sleeps, spins, machine };
  const int cpu = test_cpu();
  for (cause_e cause : {cause_e::sleeps, cause_e::spins, cause_e::machine}) {
    stall::block_clock_t clock(0.005);
    const int64_t from = stall::now_ns();
    std::thread hog;
    std::thread loop([&] {
      pin_to(cpu);
      set_fifo(10);
      clock.begin();
      int64_t next = stall::now_ns();
      for (int b = 0; b < 40; ++b) {
        if (b == 20 && cause == cause_e::sleeps) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (b == 20 && cause == cause_e::spins) spin_ms(100);
        if (b == 20 && cause == cause_e::machine) hog = hog_cpu(cpu, 100);
        clock.block_done(b, next);
        next += 5'000'000;
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)));
        clock.woke();
      }
    });
    loop.join();
    if (hog.joinable()) hog.join();
    const stall::verdict_t v = stall::judge(w, &clock, from, stall::now_ns());
    std::printf("%s\n", v.text().c_str());
    // The held block is the latest; the machine may have made another one a little late beside it.
    const auto held = std::max_element(v.late.begin(), v.late.end(), [](stall::late_block_t const& a,
                                                                        stall::late_block_t const& b) {
      return a.late_ms < b.late_ms;
    });
    ASSERT_NE(held, v.late.end()) << v.text();
    const stall::late_block_t& b = *held;
    const bool ours = cause != cause_e::machine;
    EXPECT_GE(b.late_ms, 80.0);
    EXPECT_EQ(b.machine, !ours) << b.text();
    EXPECT_EQ(v.ours > 0, ours);
    // A block of ours is never the machine's stall; another CPU's stop in the same window may be.
    EXPECT_EQ(v.stalled(), !ours || (v.worst.cpu >= 0 && v.worst.ms() >= stall::margin_ms)) << v.text();
    if (cause == cause_e::sleeps) {
      EXPECT_LT(b.cpu_ms + b.wait_ms, 20.0) << b.text();
    } else if (cause == cause_e::spins) {
      // Spinning, the thread ran or waited behind other real-time work (other tests' threads on
      // a busy machine preempt it), or its CPU was stopped under it (time a hypervisor takes is
      // neither run nor waited): never asleep, and mostly on its CPU.
      EXPECT_GE(b.cpu_ms + b.wait_ms + b.stopped_ms, 80.0) << b.text();
      EXPECT_GT(b.cpu_ms, b.wait_ms) << b.text();
    } else {
      EXPECT_NE(v.text().find("witness SCHED_FIFO 80"), std::string::npos);
    }
  }
}

// A thread of the road at the loop's priority, held runnable behind other real-time work of the
// machine on its CPU while that CPU runs on, is seen waiting for as long, on that CPU; the same
// thread asleep as long is not: what is seen of it is no more than the kernel counted it runnable
// (other tests' real-time threads on the same CPU held it 15.6 ms while it slept 60). The
// witness's own threads are not watched.
TEST(road_watch, sees_a_road_thread_held_runnable_and_not_one_asleep) {
  stall::stall_witness_t w;
  if (!w.active()) GTEST_SKIP() << "no witness: " << w.state();
  const int cpu = test_cpu();
  for (bool held : {true, false}) {
    std::atomic<bool> ready{false}, sleep_long{false}, stop{false};
    std::atomic<pid_t> road_tid{0};
    std::thread road([&] {
      pin_to(cpu);
      set_fifo(10);
      pthread_setname_np(pthread_self(), "road_test");
      road_tid = static_cast<pid_t>(::gettid());
      ready = true;
      while (!stop) {
        if (sleep_long.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(60));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stall::road_watch_t watch;
    ASSERT_TRUE(watch.active()) << watch.state();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double waited_before_ms = run_queue_wait_ms(road_tid);
    const int64_t from = stall::now_ns();
    if (held) {
      // Above the road, below the watch and the witness: the CPU is not stopped, the road is held.
      std::thread([cpu] {
        pin_to(cpu);
        set_fifo(20);
        spin_ms(60);
      }).join();
    } else {
      sleep_long = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t to = stall::now_ns();
    const double waited_ms = run_queue_wait_ms(road_tid) - waited_before_ms;
    watch.stop();
    stop = true;
    road.join();
    const std::string state = watch.state();
    EXPECT_NE(state.find("road_test FIFO 10"), std::string::npos) << state;
    EXPECT_EQ(state.find("FIFO 80"), std::string::npos) << state;
    const stall::road_wait_t rw = watch.longest(from, to);
    std::printf("%s: %s (the kernel counted it runnable %.1f ms in all)\n", held ? "held" : "asleep",
                watch.text(rw, from).c_str(), waited_ms);
    if (held) {
      EXPECT_GE(rw.ms(), 50.0);
      EXPECT_EQ(rw.cpu, cpu);
      EXPECT_NE(watch.text(rw, from).find("road_test"), std::string::npos);
    } else {
      EXPECT_LT(rw.ms(), 10.0 + waited_ms);
    }
  }
}

// The judgement of one late block against stops that only a hypervisor makes, replayed: a virtual
// CPU stopped under a running thread counts as that thread's CPU time, and the thread may finish
// the block on another CPU once the witness takes the stopped one back.
TEST(block_clock, a_block_is_weighed_against_every_cpu_it_was_seen_on) {
  constexpr int64_t ms = 1'000'000, t = 1'000 * ms;
  constexpr double period_s = 256.0 / 48000.0;
  const int64_t end = t + static_cast<int64_t>(period_s * 1e9) + 3'900'000;  // 3.9 ms late
  struct case_t {
    const char* name;
    int woke_cpu;
    double cpu_ms;
    std::vector<stall::gap_t> gaps;
    bool machine;
  };
  const case_t cases[] = {
      // Found by CI: woke on CPU 1, which stopped 9.0 ms under it, and ended on CPU 5.
      {"woke on the CPU that stopped", 1, 9.0, {{1, t + ms / 10, t + 9 * ms + ms / 10}}, true},
      {"never on the CPU that stopped", 5, 9.0, {{1, t + ms / 10, t + 9 * ms + ms / 10}}, false},
      {"woke there, stopped before the block", 1, 9.0, {{1, t - 20 * ms, t - 11 * ms}}, false},
      {"spun with no stop anywhere", 1, 9.0, {}, false},
      // Found by CI: 15.5 ms late where its CPU's longest stop was 6.7 ms. Each stop of its CPU
      // took the block's time, not only the longest.
      {"its CPU stopped twice", 1, 9.0, {{1, t + ms / 10, t + 16 * ms / 10}, {1, t + 4 * ms, t + 55 * ms / 10}}, true},
      {"its CPU and another stopped once each", 1, 9.0, {{1, t + ms / 10, t + 16 * ms / 10}, {2, t + 4 * ms, t + 55 * ms / 10}}, false},
      // Hardly ran: late asleep while a CPU of neither stopped (its timer may stand there).
      {"asleep while another CPU stopped", 5, 0.0, {{2, t + ms, t + 5 * ms + 4 * ms / 10}}, true},
  };
  for (case_t const& c : cases) {
    SCOPED_TRACE(c.name);
    const stall::stall_witness_t w(8, c.gaps);
    ASSERT_TRUE(w.active());
    stall::block_clock_t clock(period_s);
    // Its work began as soon as it could.
    const stall::block_clock_t::sample_t before{t, 0, 0, 5};
    const stall::block_clock_t::sample_t woke{t, 0, 0, c.woke_cpu};
    const stall::block_clock_t::sample_t after{end, static_cast<int64_t>(c.cpu_ms * 1e6), ms / 5, 5};
    clock.record(261, t, before, woke, after);
    const stall::verdict_t v = stall::judge(w, &clock, t, end);
    ASSERT_EQ(v.late.size(), 1u);
    EXPECT_EQ(v.late[0].machine, c.machine) << v.text();
    EXPECT_EQ(v.ours, c.machine ? 0 : 1) << v.text();
    EXPECT_NEAR(v.late[0].late_ms, 3.9, 0.01);
  }
}
