#include "shared/stall_witness.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <latch>

namespace stall {

namespace {

constexpr int64_t tick_ns = 1'000'000;
// A wake-up later than this is recorded; below it is the timer's own jitter (on a virtual machine
// here, idle: 98.5 % of wake-ups within 0.1 ms, 0.7 % 0.1 to 0.2 ms late). Stops shorter than a period
// count too: a halted virtual CPU that its host runs late takes a road thread's wake-up as late,
// and no run-queue figure counts that part of the wait.
constexpr int64_t record_ns = 200'000;
// 32 s of every deadline late.
constexpr int gaps_per_cpu = 32768;

double overlap_ms(gap_t const& g, int64_t from, int64_t to) {
  const int64_t a = std::max(from, g.from_ns), b = std::min(to, g.to_ns);
  return b > a ? static_cast<double>(b - a) / 1e6 : 0.0;
}

// A witness still waiting past its deadline is a gap that has not ended yet (cpu -1: none).
gap_t open_gap(int cpu, std::atomic<int64_t> const& deadline) {
  const int64_t d = deadline.load(std::memory_order_acquire), now = now_ns();
  return now - d > record_ns ? gap_t{cpu, d, now} : gap_t{};
}

}  // namespace

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Written by its witness only; others read the gaps below `count` and the running deadline.
struct stall_witness_t::cpu_t {
  int cpu = -1;
  std::thread thread;
  std::vector<gap_t> gaps = std::vector<gap_t>(gaps_per_cpu);
  std::atomic<int> count{0};
  std::atomic<int64_t> deadline{0};
  int error = 0;  // why it has no CPU or priority: an errno
  bool pinned = false, fifo = false;
};

stall_witness_t::stall_witness_t() {
  // Only the CPUs this process may run on: under a narrowed mask (taskset, a container's share)
  // a CPU outside it never carries our threads, and its stops say nothing of them.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const bool masked = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
  const long n = sysconf(_SC_NPROCESSORS_CONF);
  for (int c = 0; c < std::clamp<long>(n, 1, CPU_SETSIZE); ++c) {
    if (masked && !CPU_ISSET(c, &allowed)) continue;
    cpus_.push_back(std::make_unique<cpu_t>());
    cpus_.back()->cpu = c;
  }
  std::latch ready(static_cast<std::ptrdiff_t>(cpus_.size()));
  started_ns_ = now_ns();
  for (auto& c : cpus_) {
    c->deadline = started_ns_;
    c->thread = std::thread([this, &c = *c, &ready] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(c.cpu, &set);
      c.pinned = sched_setaffinity(0, sizeof set, &set) == 0;
      if (!c.pinned) c.error = errno;
      sched_param sp{};
      sp.sched_priority = priority;
      const int r = c.pinned ? pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) : 0;
      c.fifo = c.pinned && r == 0;
      if (c.pinned && r != 0) c.error = r;
      ready.count_down();
      if (c.pinned) body(c);
    });
  }
  ready.wait();
  int pinned = 0, fifo = 0, refusal = 0;
  for (auto& c : cpus_) {
    pinned += c->pinned;
    fifo += c->fifo;
    if (c->pinned && !c->fifo) refusal = c->error;
  }
  active_ = pinned > 0 && fifo == pinned;
  char buf[160];
  if (active_)
    std::snprintf(buf, sizeof buf, "SCHED_FIFO %d on %d CPU%s", priority, pinned, pinned == 1 ? "" : "s");
  else if (pinned == 0)
    std::snprintf(buf, sizeof buf, "none (no CPU could be pinned)");
  else
    std::snprintf(buf, sizeof buf, "none (SCHED_FIFO %d refused: %s)", priority, std::strerror(refusal));
  state_ = buf;
}

stall_witness_t::stall_witness_t(int cpus, std::vector<gap_t> const& seen) {
  for (int i = 0; i < cpus; ++i) {
    cpus_.push_back(std::make_unique<cpu_t>());
    cpu_t& c = *cpus_.back();
    c.cpu = i;
    c.pinned = c.fifo = true;
    // Never past its deadline: no gap is open.
    c.deadline = INT64_MAX;
    int n = 0;
    for (gap_t const& g : seen)
      if (g.cpu == i && n < gaps_per_cpu) c.gaps[static_cast<size_t>(n++)] = g;
    c.count = n;
  }
  active_ = cpus > 0;
  state_ = "replay of " + std::to_string(seen.size()) + " gaps";
}

stall_witness_t::~stall_witness_t() {
  stop_ = true;
  for (auto& c : cpus_)
    if (c->thread.joinable()) c->thread.join();
}

void stall_witness_t::body(cpu_t& c) {
  int64_t next = now_ns() + tick_ns, ran = 0;
  while (!stop_.load(std::memory_order_relaxed)) {
    c.deadline.store(next, std::memory_order_release);
    const timespec ts{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    const int64_t woke = now_ns();
    const int n = c.count.load(std::memory_order_relaxed);
    if (woke - next > record_ns && n < gaps_per_cpu) {
      c.gaps[static_cast<size_t>(n)] = gap_t{c.cpu, next, woke, ran};
      c.count.store(n + 1, std::memory_order_release);
    }
    ran = woke;
    next = std::max(next + tick_ns, woke + tick_ns / 2);
  }
}

gap_t stall_witness_t::best_gap(cpu_t const& c, int64_t from_ns, int64_t to_ns, double& overlap) {
  overlap = 0;
  gap_t found{};
  if (!c.fifo) return found;
  const int n = c.count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    const gap_t& g = c.gaps[static_cast<size_t>(i)];
    const double o = overlap_ms(g, from_ns, to_ns);
    if (o > overlap) overlap = o, found = g;
  }
  const gap_t open = open_gap(c.cpu, c.deadline);
  const double o = overlap_ms(open, from_ns, to_ns);
  if (o > overlap) overlap = o, found = open;
  return found;
}

double stall_witness_t::stopped_ms(int cpu, int64_t from_ns, int64_t to_ns) const {
  double best = 0;
  for (auto const& c : cpus_) {
    if ((cpu >= 0 && c->cpu != cpu) || !c->fifo) continue;
    // A CPU that stopped twice under a thread took both stops from it. One witness's gaps never
    // overlap: each ends when it runs again.
    double stopped = 0;
    const int n = c->count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) stopped += overlap_ms(c->gaps[static_cast<size_t>(i)], from_ns, to_ns);
    stopped += overlap_ms(open_gap(c->cpu, c->deadline), from_ns, to_ns);
    best = std::max(best, stopped);
  }
  return best;
}

double stall_witness_t::stopped_most_ms(int cpu, int64_t from_ns, int64_t to_ns) const {
  double best = 0;
  for (auto const& c : cpus_) {
    if ((cpu >= 0 && c->cpu != cpu) || !c->fifo) continue;
    // Widened, a witness's gaps still never overlap: each begins after it last ran.
    double stopped = 0;
    const int n = c->count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
      gap_t g = c->gaps[static_cast<size_t>(i)];
      g.from_ns = g.to_ns - static_cast<int64_t>(g.most_ms() * 1e6);
      stopped += overlap_ms(g, from_ns, to_ns);
    }
    stopped += overlap_ms(open_gap(c->cpu, c->deadline), from_ns, to_ns);
    best = std::max(best, stopped);
  }
  return best;
}

std::vector<gap_t> stall_witness_t::gaps(int64_t from_ns, int64_t to_ns, double min_ms) const {
  std::vector<gap_t> r;
  for (auto const& c : cpus_) {
    if (!c->fifo) continue;
    const int n = c->count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
      gap_t const& g = c->gaps[static_cast<size_t>(i)];
      if (g.ms() >= min_ms && overlap_ms(g, from_ns, to_ns) > 0) r.push_back(g);
    }
  }
  return r;
}

gap_t stall_witness_t::longest(int64_t from_ns, int64_t to_ns) const {
  double best = 0;
  gap_t found{};
  for (auto const& c : cpus_) {
    double o = 0;
    const gap_t g = best_gap(*c, from_ns, to_ns, o);
    if (o > best) best = o, found = g;
  }
  return found;
}

}  // namespace stall
