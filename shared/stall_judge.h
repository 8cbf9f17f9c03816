#pragma once
// The late blocks of a paced loop, judged against the stall witness.
//
// block_clock_t is kept by the loop's thread: around each block it reads the thread's CPU time and
// run-queue wait (/proc/thread-self/schedstat), when its work begins (back from the pace's sleep)
// and when it ends. A block that ends later than its period (and the jitter) after it could start
// is the machine's when its work began late but took no longer than its period and the jitter:
// between the end of the previous block's work and the return from the pace's sleep nothing of
// ours runs. A block whose work took longer is the machine's only when the work's run-queue wait
// (runnable, not running) and the gap its CPU's witness saw cover what the work overran; one that
// slept or spent its CPU in our code while its CPU ran on is ours. Without an active witness no
// block is the machine's.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/stall_witness.h"

namespace stall {

// One late block and what its thread did meanwhile.
struct late_block_t {
  int block = 0;
  int cpu = -1;           // where the thread ran (at the block's end)
  int woke_cpu = -1;      // where it woke to start the block
  int64_t from_ns = 0;    // when the block could start: its deadline's start or the previous end
  int64_t end_ns = 0;
  double late_ms = 0;     // beyond its period
  // Before its work began: how long after it could start, and what the thread was meanwhile. The
  // pace's wake-up came that late; the CPU time the kernel counts for the thread then is its own
  // catching up on timers and interrupts after a stop, or a stop under the thread, never our code.
  double start_ms = 0;
  double start_wait_ms = 0, start_cpu_ms = 0, start_stopped_ms = 0;
  // Its work, from then to the block's end:
  double wait_ms = 0;     // runnable, not running
  double cpu_ms = 0;      // running
  double stopped_ms = 0;  // its CPUs' witness could not run
  // What else the thread did in its work, to explain a block of ours: page faults taken, times it
  // gave its CPU up (it waited on something) and times it was preempted.
  long faults = 0, yields = 0, preemptions = 0;
  bool machine = false;
  int other_cpu = -1;            // a block late asleep: another CPU that stopped meanwhile
  double other_stopped_ms = 0;
  // What the machine took in the work: the run-queue wait, and the time the CPU's witness saw its
  // CPU stopped (a stopped virtual CPU runs nothing: the thread's work stalls, and so does its
  // wake-up when its timer falls due). A stop during the wait counts twice; a block is ours only
  // when what is left of its work's overrun cannot be the machine's.
  double work_machine_ms() const { return wait_ms + stopped_ms; }
  // The same over the whole block, its late start included: what the machine was seen to take.
  double machine_ms() const { return work_machine_ms() + start_wait_ms + start_stopped_ms; }
  std::string text() const;
};

class block_clock_t {
 public:
  // Allocates room for `capacity` late blocks; more are counted as ours.
  explicit block_clock_t(double period_s, int capacity = 1024);
  ~block_clock_t();
  block_clock_t(block_clock_t const&) = delete;
  block_clock_t& operator=(block_clock_t const&) = delete;

  // [loop thread] before its first block. Opens the thread's schedstat file.
  void begin();
  // [loop thread] right after the wait that starts the next block: where its work begins, and the
  // thread's counters then. A thread preempted on a CPU that then stops may be moved and finish
  // elsewhere, and the stopped time counts as its own CPU time: only this tells the judge where it
  // was. Never blocks or allocates: one read of an open file. Without it a block's work counts
  // from the end of the one before.
  void woke() noexcept;
  // [loop thread] after block `block`'s work, whose scheduled start was `scheduled_ns`. Never
  // blocks or allocates: one read of an open file. The first block after begin() is not judged.
  void block_done(int block, int64_t scheduled_ns) noexcept;

  // What the thread's counters and CPU read at one moment.
  struct sample_t {
    int64_t at_ns = 0, cpu_ns = 0, wait_ns = 0;
    int cpu = -1;
    long faults = 0, yields = 0, preemptions = 0;
  };
  // [tests] Records a late block as block_done() would have seen it (`before`: the previous
  // block's end; `woke`: its work's start), to judge it against a witness that replays given gaps.
  void record(int block, int64_t from_ns, sample_t before, sample_t woke, sample_t after);

  // Any thread, at any time: the late blocks so far, judged against the witness.
  std::vector<late_block_t> late(stall_witness_t const& w) const;
  int blocks() const { return blocks_.load(std::memory_order_acquire); }

 private:
  struct raw_t {
    int block;
    int64_t from_ns;
    sample_t before;
    sample_t woke;
    sample_t after;
  };
  sample_t sample() const noexcept;
  // Stores a late block while there is room, else counts it as lost.
  void keep(raw_t const& x) noexcept;
  int64_t period_ns_;
  int fd_ = -1;
  sample_t last_{};
  sample_t woke_{};
  std::vector<raw_t> raw_;
  std::atomic<int> count_{0};
  std::atomic<int> lost_{0};
  std::atomic<int> blocks_{0};
};

// What a window of a run says: its late blocks and the machine's stalls seen in it.
struct verdict_t {
  std::string witness;                 // the witness's state
  int blocks = 0;
  std::vector<late_block_t> late;      // every late block in the window
  int ours = 0;                        // late blocks not covered by the machine
  gap_t worst{};                       // the longest witnessed gap in the window, any CPU
  int64_t started_ns = 0;              // the witness's start, where the texts' times count from
  // The machine was witnessed to stall for longer than the loop rides out: a CPU's witness, or a
  // late block's run-queue wait or its CPU's stop.
  bool stalled() const;
  // One line: "N late blocks (K ours): ...; witness W: cpu C stopped X ms at T s".
  std::string text() const;
};

// The window [from, to] of a run: the clock's late blocks that ended in it and the witness's gaps.
// A clock of nullptr judges the witness alone.
verdict_t judge(stall_witness_t const& w, block_clock_t const* clock, int64_t from_ns, int64_t to_ns);

}  // namespace stall
