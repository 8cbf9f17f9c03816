#include "shared/stall_judge.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace stall {

block_clock_t::block_clock_t(double period_s, int capacity)
    : period_ns_(static_cast<int64_t>(period_s * 1e9)), raw_(static_cast<size_t>(std::max(capacity, 1))) {}

block_clock_t::~block_clock_t() {
  if (fd_ >= 0) ::close(fd_);
}

void block_clock_t::begin() {
  if (fd_ < 0) fd_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  last_ = sample();
  woke_ = last_;
}

void block_clock_t::woke() noexcept { woke_ = sample(); }

void block_clock_t::keep(raw_t const& x) noexcept {
  const int n = count_.load(std::memory_order_relaxed);
  if (n < static_cast<int>(raw_.size())) {
    raw_[static_cast<size_t>(n)] = x;
    count_.store(n + 1, std::memory_order_release);
  } else {
    lost_.fetch_add(1, std::memory_order_relaxed);
  }
}

void block_clock_t::record(int block, int64_t from_ns, sample_t before, sample_t woke, sample_t after) {
  keep(raw_t{block, from_ns, before, woke, after});
  blocks_.fetch_add(1, std::memory_order_release);
}

// "<ns on the CPU> <ns runnable in a run queue> <time slices>"
block_clock_t::sample_t block_clock_t::sample() const noexcept {
  sample_t s;
  s.at_ns = now_ns();
  s.cpu = sched_getcpu();
  rusage ru{};
  if (getrusage(RUSAGE_THREAD, &ru) == 0) {
    s.faults = ru.ru_minflt + ru.ru_majflt;
    s.yields = ru.ru_nvcsw;
    s.preemptions = ru.ru_nivcsw;
  }
  if (fd_ < 0) return s;
  char buf[96];
  const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
  if (n <= 0) return s;
  buf[n] = '\0';
  char* end = nullptr;
  s.cpu_ns = std::strtoll(buf, &end, 10);
  s.wait_ns = std::strtoll(end, nullptr, 10);
  return s;
}

void block_clock_t::block_done(int block, int64_t scheduled_ns) noexcept {
  const sample_t now = sample();
  const int64_t from = std::max(scheduled_ns, last_.at_ns);
  // The first block is the loop's start-up (the pace counts from its end, and the analyses leave
  // the first blocks out): its length is not judged.
  const bool first = blocks_.load(std::memory_order_relaxed) == 0;
  if (!first && now.at_ns - from - period_ns_ > static_cast<int64_t>(jitter_ms * 1e6)) {
    keep(raw_t{block, from, last_, woke_, now});
  }
  last_ = now;
  woke_ = now;
  blocks_.fetch_add(1, std::memory_order_release);
}

std::vector<late_block_t> block_clock_t::late(stall_witness_t const& w) const {
  std::vector<late_block_t> r;
  const int n = count_.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    raw_t const& x = raw_[static_cast<size_t>(i)];
    late_block_t b;
    b.block = x.block;
    b.cpu = x.after.cpu;
    b.woke_cpu = x.woke.cpu;
    b.from_ns = x.from_ns;
    b.end_ns = x.after.at_ns;
    b.late_ms = static_cast<double>(x.after.at_ns - x.from_ns - period_ns_) / 1e6;
    // The work began when the thread came back from the pace's sleep, or when it could start if
    // it never slept (a block that follows a late one).
    const int64_t began_ns = std::clamp(x.woke.at_ns, x.from_ns, std::max(x.from_ns, x.after.at_ns));
    b.start_ms = static_cast<double>(began_ns - x.from_ns) / 1e6;
    b.start_wait_ms = static_cast<double>(x.woke.wait_ns - x.before.wait_ns) / 1e6;
    b.start_cpu_ms = static_cast<double>(x.woke.cpu_ns - x.before.cpu_ns) / 1e6;
    b.wait_ms = static_cast<double>(x.after.wait_ns - x.woke.wait_ns) / 1e6;
    b.cpu_ms = static_cast<double>(x.after.cpu_ns - x.woke.cpu_ns) / 1e6;
    b.faults = x.after.faults - x.woke.faults;
    b.yields = x.after.yields - x.woke.yields;
    b.preemptions = x.after.preemptions - x.woke.preemptions;
    if (w.active()) {
      // Asleep the thread was where the last block left it and where it woke; at work, where it
      // woke and where it ended. Traced: woken on CPU 1, 9.0 ms "on the CPU" while CPU 1 stopped
      // 9.0 ms, ended on 5.
      for (int c : {x.before.cpu, x.woke.cpu})
        if (c >= 0) b.start_stopped_ms = std::max(b.start_stopped_ms, w.stopped_ms(c, x.from_ns, began_ns));
      for (int c : {x.woke.cpu, x.after.cpu})
        if (c >= 0) b.stopped_ms = std::max(b.stopped_ms, w.stopped_ms(c, began_ns, x.after.at_ns));
      // A late start alone is never ours: the pace asked to be woken at the block's time, and
      // nothing of ours ran until the kernel gave the thread back. Traced beside busy work: woken
      // 9.1 ms late, 2.9 ms of that counted "on the CPU", then 0.07 ms of work.
      const double overrun_ms = b.late_ms - b.start_ms;
      // After a stop the CPU catches up on its timers and interrupts, also once our thread runs: a
      // tenth of the block's stops is allowed for that.
      b.machine = overrun_ms <= jitter_ms || overrun_ms - b.work_machine_ms() <= jitter_ms + 0.1 * b.machine_ms();
      // Work that hardly ran was late asleep: the timer of a sleep in it, which the kernel may keep
      // on another CPU than the thread's, or a thread it waited for, stood on a CPU that stopped.
      if (!b.machine && b.cpu_ms <= jitter_ms) {
        const gap_t g = w.longest(began_ns, x.after.at_ns);
        if (g.cpu >= 0 && overrun_ms - b.wait_ms - g.ms() <= jitter_ms + 0.1 * g.ms()) {
          b.machine = true;
          b.other_cpu = g.cpu;
          b.other_stopped_ms = g.ms();
        }
      }
    }
    r.push_back(b);
  }
  // Past the room for late blocks: not judged, so not the machine's.
  for (int i = 0; i < lost_.load(std::memory_order_relaxed); ++i) r.push_back(late_block_t{-1});
  return r;
}

std::string late_block_t::text() const {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "block %d %.1f ms late (", block, late_ms);
  const auto add = [&](auto... args) {
    if (n > 0 && n < static_cast<int>(sizeof buf)) n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), args...);
  };
  if (start_ms >= 0.05)
    add("began %.1f ms after it could, meanwhile runnable not running %.1f ms, counted on the CPU %.1f ms, its CPU stopped %.1f ms; then ",
        start_ms, start_wait_ms, start_cpu_ms, start_stopped_ms);
  add("on the CPU %.1f ms, runnable not running %.1f ms, its CPU %d stopped %.1f ms", cpu_ms, wait_ms, cpu, stopped_ms);
  if (!machine) add(", %ld page faults, slept %ld times, preempted %ld times (the witness among them)", faults, yields, preemptions);
  if (woke_cpu >= 0 && woke_cpu != cpu) add(", woke on CPU %d", woke_cpu);
  if (other_cpu >= 0) add(", asleep while CPU %d stopped %.1f ms", other_cpu, other_stopped_ms);
  add("): %s", machine ? "the machine's" : "ours");
  return buf;
}

bool verdict_t::stalled() const {
  if (worst.cpu >= 0 && worst.ms() >= margin_ms) return true;
  // A late block the machine took for less than the loop rides out neither fails nor excuses.
  return std::any_of(late.begin(), late.end(), [](late_block_t const& b) {
    return b.machine && b.machine_ms() >= margin_ms;
  });
}

std::string verdict_t::text() const {
  std::string s = std::to_string(late.size()) + " late block" + (late.size() == 1 ? "" : "s") + " of " +
                  std::to_string(blocks) + " (" + std::to_string(ours) + " ours)";
  // The first of ours, then the first of the machine's.
  int shown = 0;
  for (bool machine : {false, true}) {
    for (auto const& b : late) {
      if (b.machine != machine || shown >= 3) continue;
      s += std::string(shown++ == 0 ? ": " : "; ") + b.text();
    }
  }
  s += "; witness " + witness;
  if (worst.cpu >= 0) {
    char buf[120];
    std::snprintf(buf, sizeof buf, ": CPU %d stopped %.1f ms at %.3f s", worst.cpu, worst.ms(),
                  static_cast<double>(worst.from_ns - started_ns) / 1e9);
    s += buf;
  } else {
    s += ": no CPU stopped";
  }
  return s;
}

verdict_t judge(stall_witness_t const& w, block_clock_t const* clock, int64_t from_ns, int64_t to_ns) {
  verdict_t v;
  v.witness = w.state();
  v.started_ns = w.started_ns();
  if (clock != nullptr) {
    v.blocks = clock->blocks();
    for (auto& b : clock->late(w))
      if (b.block < 0 || (b.end_ns >= from_ns && b.end_ns <= to_ns)) v.late.push_back(b);
  }
  v.ours = static_cast<int>(std::count_if(v.late.begin(), v.late.end(), [](late_block_t const& b) { return !b.machine; }));
  if (w.active()) v.worst = w.longest(from_ns, to_ns);
  return v;
}

}  // namespace stall
