#pragma once
// Tells a stall of the machine from a late block of ours, for the tests and the test hosts that
// run a paced loop in real time.
//
// stall_witness_t runs one thread per CPU, pinned to it, at a SCHED_FIFO priority above every
// thread of ours (the loop's threads run at 10, the test audio server's IO thread at 70), sleeping
// to 1 ms deadlines. Nothing of ours can keep such a thread from running: when it wakes late, its
// CPU was taken by the hypervisor, the kernel or a thread above ours, and the gap is recorded.
// What a paced loop makes of it: stall_judge.h.
//
// Times are steady_clock nanoseconds; figures in the texts are milliseconds.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace stall {

// A stall of any CPU shorter than this the loop rides out (about one pre-fill of its FIFOs with
// 256-frame blocks and buffers): a longer one may cost audio whatever our code does.
constexpr double margin_ms = 20.0;
// Wake-up and scheduling jitter allowed to a block beyond its period.
constexpr double jitter_ms = 2.0;

int64_t now_ns();

struct gap_t {
  int cpu = -1;
  int64_t from_ns = 0;  // the witness's deadline
  int64_t to_ns = 0;    // when it ran
  // When the witness last ran before the deadline (0: not known). The stop began after that, by
  // the deadline: it lasted between ms() and most_ms(), a witness period more at most. A wake-up
  // less than `widen_ms` late is taken as the stop itself: such a lateness is mostly the host
  // delivering that deadline late, and a period added to each would sum short delays into a stop.
  int64_t ran_ns = 0;
  static constexpr double widen_ms = 1.0;
  double ms() const { return static_cast<double>(to_ns - from_ns) / 1e6; }
  double most_ms() const {
    if (ms() < widen_ms) return ms();
    return static_cast<double>(to_ns - (ran_ns > 0 && ran_ns < from_ns ? ran_ns : from_ns)) / 1e6;
  }
};

class stall_witness_t {
 public:
  // Starts the witnesses and waits until each has its CPU and priority; a refusal leaves the
  // witness inactive (state() says why), it never throws for it.
  stall_witness_t();
  // [tests] A witness of `cpus` CPUs that runs no thread and saw exactly `seen`: what the judge
  // makes of a stall no test can produce (a virtual CPU stopped under a running thread).
  stall_witness_t(int cpus, std::vector<gap_t> const& seen);
  ~stall_witness_t();
  stall_witness_t(stall_witness_t const&) = delete;
  stall_witness_t& operator=(stall_witness_t const&) = delete;

  // Every online CPU has a witness at its SCHED_FIFO priority: without that a late witness proves
  // nothing, and no stall is witnessed.
  bool active() const { return active_; }
  // "SCHED_FIFO 80 on 8 CPUs" or "none (...)".
  std::string const& state() const { return state_; }
  // How much of [from, to] the witness of `cpu` could not run, over all its gaps (-1: the most of
  // any CPU).
  double stopped_ms(int cpu, int64_t from_ns, int64_t to_ns) const;
  // The same with each stop counted from the witness's last run before it (gap_t::most_ms): the
  // most those stops can have taken from a thread on that CPU.
  double stopped_most_ms(int cpu, int64_t from_ns, int64_t to_ns) const;
  // The gap with the longest part in [from, to] on any CPU (cpu -1 when none).
  gap_t longest(int64_t from_ns, int64_t to_ns) const;
  // Every gap of at least `min_ms` that overlaps [from, to], on any CPU.
  std::vector<gap_t> gaps(int64_t from_ns, int64_t to_ns, double min_ms) const;
  int64_t started_ns() const { return started_ns_; }

  static constexpr int priority = 80;

 private:
  struct cpu_t;
  void body(cpu_t& c);
  // The gap of `c` with the longest part in [from, to], that part in `overlap` (ms).
  static gap_t best_gap(cpu_t const& c, int64_t from_ns, int64_t to_ns, double& overlap);
  std::vector<std::unique_ptr<cpu_t>> cpus_;
  std::atomic<bool> stop_{false};
  bool active_ = false;
  std::string state_;
  int64_t started_ns_ = 0;
};

}  // namespace stall
