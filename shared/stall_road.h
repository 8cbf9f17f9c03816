#pragma once
// The run-queue waits of the other real-time threads of a loop's road: the feeder's device clock
// and stream threads, the plug-in's stream thread, a test audio server's IO thread. The witness
// sees a CPU stop; it cannot see a thread of the road held runnable behind other real-time work
// of the machine while its CPU ran on, and such a wait longer than the road's FIFOs hold costs
// audio whatever our code does.
//
// road_watch_t runs one thread at a SCHED_FIFO priority between the road's threads and the
// witness's. Every millisecond it reads the schedstat of each real-time thread of this process
// (not the witness's), of its children and of the processes it is given, and records each wait
// of 0.2 ms or more: the run-queue delay a thread's schedstat adds when it gets its CPU back, and
// the CPU it then ran on (whose witness tells whether that CPU stopped meanwhile), and each move of
// a thread to another CPU.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace stall {

struct road_thread_t {
  pid_t pid = 0, tid = 0;
  std::string process, name;  // their comm
  int policy = 0, priority = 0;
  int fd = -1;                // its schedstat
  int stat_fd = -1;           // its stat, for the CPU it ran on
  int64_t wait_ns = -1;       // at the last sample
  int64_t at_ns = 0;
  int cpu = -1;               // where it was at the last sample
};

// From `at_ns` on, thread `thread` was on `cpu` (until its next placement).
struct road_placement_t {
  int thread = -1;
  int64_t at_ns = 0;
  int cpu = -1;
};

// One thread of the road runnable but not running for `ms()` until `to_ns`.
struct road_wait_t {
  int thread = -1;  // into threads(); -1: none
  int64_t to_ns = 0;
  int64_t wait_ns = 0;
  int cpu = -1;     // where it ran when it got its CPU back
  double ms() const { return static_cast<double>(wait_ns) / 1e6; }
};

class road_watch_t {
 public:
  // Starts watching; `pids` are processes of the road beside this one and its children.
  explicit road_watch_t(std::vector<pid_t> pids = {});
  // [tests] A watch that runs no thread and saw exactly `placed` and `waits` of the threads `names`
  // ("process/name", SCHED_FIFO 10): what the judge makes of a stop under a thread of the road, or
  // of holds of two threads one after the other, which no test can produce at will.
  road_watch_t(std::vector<std::string> const& names, std::vector<road_placement_t> const& placed,
               std::vector<road_wait_t> const& waits = {});
  ~road_watch_t();
  road_watch_t(road_watch_t const&) = delete;
  road_watch_t& operator=(road_watch_t const&) = delete;

  // Ends the watch; the figures below are read after it.
  void stop();
  // "SCHED_FIFO 75, 4 threads: tarnel-feeder/standin_device FIFO 10, ..." or "none (...)".
  std::string state() const;
  bool active() const { return active_; }
  // Every recorded wait with a part in [from, to], in the order they ended.
  std::vector<road_wait_t> waits(int64_t from_ns, int64_t to_ns) const;
  // The longest wait of any watched thread that ended in [from, to].
  road_wait_t longest(int64_t from_ns, int64_t to_ns) const;
  // "tarnel-feeder/standin_device (FIFO 10) runnable not running 14.9 ms at 6.840 s"
  std::string text(road_wait_t const& w, int64_t started_ns) const;
  // A watched thread that was on `cpu` at some time in [from, to] (its index), -1 when none: a
  // stop of that CPU held it, whether it was running or sleeping there.
  int on_cpu(int cpu, int64_t from_ns, int64_t to_ns) const;
  // The CPUs watched thread `thread` was placed on at some time in [from, to]: a thread that waits
  // in one CPU's run queue and is then moved runs, and is seen, on another.
  std::vector<int> cpus_of(int thread, int64_t from_ns, int64_t to_ns) const;
  // "tarnel-feeder/standin_device (FIFO 10)"
  std::string name(int thread) const;

  static constexpr int priority = 75;

 private:
  void body();
  void scan();
  void scan_below_the_road();
  void sample() noexcept;
  std::vector<pid_t> pids_;
  std::vector<road_thread_t> threads_;
  std::vector<road_wait_t> waits_;
  size_t count_ = 0;
  std::vector<road_placement_t> placements_;
  size_t placed_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool active_ = false, stopped_ = false;
  std::string refusal_;
};

class stall_witness_t;

// Whether the machine took more than `headroom_ns` (what the road's FIFOs hold beyond their need)
// from a thread of the road in [from, to]: the longest run-queue wait of a watched thread with its
// CPU's witnessed stop just before it (its timer could not fire there), a witnessed stop of a
// CPU while a road thread was on it (running or asleep: its own figures cannot show that), or
// such holds of two or more threads one right after the other, summed (the audio on its way
// waits for each in turn). Such a
// stop is counted from the witness's last run on that CPU: it sees a stop only at its next
// deadline, up to a period after the stop began, and a thread of the road woken onto that CPU
// meanwhile waits for all of it without ever being runnable on a running CPU.
struct road_stall_t {
  bool stalled = false;
  std::string text;  // the wait or the stop, with its thread; "no thread of the road waited"
};
road_stall_t road_stall(road_watch_t const& road, stall_witness_t const& w, int64_t from_ns, int64_t to_ns,
                        int64_t headroom_ns);

// The longest witnessed stop of a CPU that the thread of `rw` waited or ran on, from `lookback_ns`
// before its wait to the wait's end, each stop counted from the witness's last run there: its
// timer could not fire there, nor a wake-up reach it. 0 when no thread waited.
double wait_stop_ms(road_watch_t const& road, stall_witness_t const& w, road_wait_t const& rw, int64_t lookback_ns);

}  // namespace stall
