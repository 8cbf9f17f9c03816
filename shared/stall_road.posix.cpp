#include "shared/stall_road.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "shared/stall_witness.h"

namespace stall {

namespace {

constexpr int64_t tick_ns = 1'000'000;
constexpr int64_t scan_ns = 200'000'000;  // new threads and raised priorities
constexpr int64_t record_ns = 1'000'000;
// Shorter waits are kept too, each on its own: beside another thread's hold they cost audio as
// well (the chain, road_stall).
constexpr int64_t short_ns = 200'000;
// Waits from 0.2 ms on: beside busy work several a second for each thread of the road.
constexpr size_t max_waits = 131072;
constexpr size_t max_placements = 262144;

std::string first_line(std::string const& path) {
  std::ifstream f(path);
  std::string s;
  std::getline(f, s);
  return s;
}

// Field 39 of a thread's stat: the CPU it last ran on.
int cpu_of(int fd) noexcept {
  char buf[512];
  const ssize_t n = fd >= 0 ? ::pread(fd, buf, sizeof buf - 1, 0) : -1;
  if (n <= 0) return -1;
  buf[n] = '\0';
  char* p = std::strrchr(buf, ')');
  for (int field = 2; p != nullptr && field < 39; ++field) p = std::strchr(p + 1, ' ');
  return p != nullptr ? std::atoi(p + 1) : -1;
}

std::vector<pid_t> numbers(std::string const& text) {
  std::vector<pid_t> r;
  std::istringstream in(text);
  for (long v; in >> v;) r.push_back(static_cast<pid_t>(v));
  return r;
}

std::vector<pid_t> tasks(pid_t pid) {
  std::vector<pid_t> r;
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return r;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') r.push_back(static_cast<pid_t>(std::atol(e->d_name)));
  ::closedir(d);
  return r;
}

// The process and its descendants.
void with_children(pid_t pid, std::vector<pid_t>& out) {
  for (pid_t p : out)
    if (p == pid) return;
  out.push_back(pid);
  for (pid_t t : tasks(pid))
    for (pid_t c : numbers(first_line("/proc/" + std::to_string(pid) + "/task/" + std::to_string(t) + "/children")))
      with_children(c, out);
}

const char* policy_name(int p) {
  return p == SCHED_FIFO ? "FIFO" : p == SCHED_RR ? "RR" : "OTHER";
}

}  // namespace

road_watch_t::road_watch_t(std::vector<pid_t> pids)
    : pids_(std::move(pids)), waits_(max_waits), placements_(max_placements) {
  std::atomic<int> ready{0};
  thread_ = std::thread([this, &ready] {
    sched_param sp{};
    sp.sched_priority = priority;
    const int r = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
    if (r != 0) refusal_ = std::strerror(r);
    active_ = r == 0;
    // The road's threads are known, and their figures taken, before the caller goes on: a wait
    // that starts right after the watch does is seen.
    if (active_) {
      scan_below_the_road();
      sample();
    }
    ready.store(1, std::memory_order_release);
    ready.notify_one();
    if (active_) body();
  });
  ready.wait(0, std::memory_order_acquire);
}

road_watch_t::road_watch_t(std::vector<std::string> const& names, std::vector<road_placement_t> const& placed,
                           std::vector<road_wait_t> const& waits)
    : waits_(waits), count_(waits.size()), placements_(placed), placed_(placed.size()), active_(true), stopped_(true) {
  for (std::string const& n : names) {
    const size_t slash = n.find('/');
    road_thread_t t;
    t.process = n.substr(0, slash);
    t.name = slash == std::string::npos ? n : n.substr(slash + 1);
    t.policy = SCHED_FIFO;
    t.priority = 10;
    t.fd = -2;  // watched, and ended
    threads_.push_back(t);
  }
}

road_watch_t::~road_watch_t() {
  stop();
  for (auto& t : threads_) {
    if (t.fd >= 0) ::close(t.fd);
    if (t.stat_fd >= 0) ::close(t.stat_fd);
  }
}

void road_watch_t::stop() {
  if (stopped_) return;
  stopped_ = true;
  stop_ = true;
  thread_.join();
}

// The scan reads /proc for a millisecond or more (3 ms seen): at the watch's priority it would
// hold a road thread on its CPU off for that long, the very wait the watch records.
void road_watch_t::scan_below_the_road() {
  sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
  scan();
  sched_param sp{};
  sp.sched_priority = priority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
}

void road_watch_t::body() {
  int64_t next = now_ns(), next_scan = next + scan_ns;
  while (!stop_.load(std::memory_order_relaxed)) {
    if (next >= next_scan) {
      scan_below_the_road();
      next_scan = now_ns() + scan_ns;
    }
    sample();
    next += tick_ns;
    const timespec ts{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    next = std::max(next, now_ns());
  }
}

// Off the road: the watch itself and the witness's threads, which run above every thread of ours.
void road_watch_t::scan() {
  const pid_t self = ::getpid(), me = static_cast<pid_t>(::gettid());
  std::vector<pid_t> procs;
  with_children(self, procs);
  for (pid_t p : pids_) with_children(p, procs);
  for (pid_t pid : procs) {
    const std::string process = first_line("/proc/" + std::to_string(pid) + "/comm");
    for (pid_t tid : tasks(pid)) {
      if (tid == me) continue;
      road_thread_t* t = nullptr;
      for (auto& x : threads_)
        if (x.tid == tid && x.pid == pid) t = &x;
      if (t != nullptr && t->fd >= 0) continue;
      const std::string dir = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
      const std::string stat = first_line(dir + "/stat");
      const size_t open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::vector<std::string> f;
      for (std::string w; rest >> w;) f.push_back(w);
      if (f.size() < 39) continue;  // fields from the state (3) on: rt_priority is 40, policy 41
      const int prio = std::atoi(f[37].c_str()), policy = std::atoi(f[38].c_str());
      if (t == nullptr) {
        threads_.push_back(road_thread_t{pid, tid, process, stat.substr(open + 1, close - open - 1)});
        t = &threads_.back();
      }
      t->policy = policy;
      t->priority = prio;
      const bool rt = policy == SCHED_FIFO || policy == SCHED_RR;
      if (!rt || (pid == self && prio == stall_witness_t::priority)) continue;
      t->fd = ::open((dir + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC);
      t->stat_fd = ::open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    }
  }
}

void road_watch_t::sample() noexcept {
  for (size_t i = 0; i < threads_.size(); ++i) {
    road_thread_t& t = threads_[i];
    if (t.fd < 0) continue;
    char buf[96];
    const ssize_t n = ::pread(t.fd, buf, sizeof buf - 1, 0);
    if (n <= 0) {  // ended
      ::close(t.fd);
      t.fd = -2;
      continue;
    }
    buf[n] = '\0';
    char* end = nullptr;
    std::strtoll(buf, &end, 10);
    const int64_t wait = std::strtoll(end, nullptr, 10), at = now_ns();
    if (t.wait_ns >= 0 && wait - t.wait_ns >= short_ns) {
      road_wait_t* last = count_ > 0 ? &waits_[count_ - 1] : nullptr;
      // A wait seen over consecutive samples is one wait.
      if (last != nullptr && last->thread == static_cast<int>(i) && last->to_ns == t.at_ns &&
          last->wait_ns >= record_ns && wait - t.wait_ns >= record_ns) {
        last->wait_ns += wait - t.wait_ns;
        last->to_ns = at;
      } else if (count_ < waits_.size()) {
        waits_[count_++] = road_wait_t{static_cast<int>(i), at, wait - t.wait_ns, cpu_of(t.stat_fd)};
      }
    }
    t.wait_ns = wait;
    t.at_ns = at;
    const int cpu = cpu_of(t.stat_fd);
    if (cpu != t.cpu && placed_ < placements_.size()) placements_[placed_++] = road_placement_t{static_cast<int>(i), at, cpu};
    t.cpu = cpu;
  }
}

std::string road_watch_t::state() const {
  if (!active_) return "none (SCHED_FIFO " + std::to_string(priority) + " refused: " + refusal_ + ")";
  std::string s = "SCHED_FIFO " + std::to_string(priority) + " watching";
  int watched = 0;
  for (auto const& t : threads_) {
    if (t.fd == -1) continue;
    s += std::string(watched++ == 0 ? " " : ", ") + t.process + "/" + t.name + " " + policy_name(t.policy) + " " +
         std::to_string(t.priority);
  }
  if (watched == 0) s += " no real-time thread";
  return s;
}

std::vector<road_wait_t> road_watch_t::waits(int64_t from_ns, int64_t to_ns) const {
  std::vector<road_wait_t> r;
  for (size_t i = 0; i < count_; ++i)
    if (waits_[i].to_ns >= from_ns && waits_[i].to_ns - waits_[i].wait_ns <= to_ns) r.push_back(waits_[i]);
  return r;
}

road_wait_t road_watch_t::longest(int64_t from_ns, int64_t to_ns) const {
  road_wait_t best{};
  for (size_t i = 0; i < count_; ++i) {
    road_wait_t const& w = waits_[i];
    // The part of the wait inside the window.
    const int64_t part = std::min(w.to_ns, to_ns) - std::max(w.to_ns - w.wait_ns, from_ns);
    if (part > best.wait_ns) best = road_wait_t{w.thread, w.to_ns, part, w.cpu};
  }
  return best;
}

int road_watch_t::on_cpu(int cpu, int64_t from_ns, int64_t to_ns) const {
  for (size_t i = 0; i < placed_; ++i) {
    road_placement_t const& p = placements_[i];
    if (p.cpu != cpu || p.at_ns > to_ns) continue;
    // Until the thread's next placement, or the watch's end.
    int64_t until = INT64_MAX;
    for (size_t j = i + 1; j < placed_; ++j)
      if (placements_[j].thread == p.thread) {
        until = placements_[j].at_ns;
        break;
      }
    if (until >= from_ns) return p.thread;
  }
  return -1;
}

std::vector<int> road_watch_t::cpus_of(int thread, int64_t from_ns, int64_t to_ns) const {
  std::vector<int> r;
  int before = -1;  // where it was when the window opened
  for (size_t i = 0; i < placed_; ++i) {
    road_placement_t const& p = placements_[i];
    if (p.thread != thread || p.at_ns > to_ns) continue;
    if (p.at_ns <= from_ns) {
      before = p.cpu;
    } else if (std::find(r.begin(), r.end(), p.cpu) == r.end()) {
      r.push_back(p.cpu);
    }
  }
  if (before >= 0 && std::find(r.begin(), r.end(), before) == r.end()) r.push_back(before);
  return r;
}

std::string road_watch_t::name(int thread) const {
  if (thread < 0 || static_cast<size_t>(thread) >= threads_.size()) return "no thread";
  road_thread_t const& t = threads_[static_cast<size_t>(thread)];
  return t.process + "/" + t.name + " (" + policy_name(t.policy) + " " + std::to_string(t.priority) + ")";
}

std::string road_watch_t::text(road_wait_t const& w, int64_t started_ns) const {
  if (w.thread < 0) return "no thread of the road waited";
  road_thread_t const& t = threads_[static_cast<size_t>(w.thread)];
  char buf[200];
  std::snprintf(buf, sizeof buf, "%s/%s (%s %d) runnable not running %.1f ms until %.3f s on CPU %d",
                t.process.c_str(), t.name.c_str(), policy_name(t.policy), t.priority, w.ms(),
                static_cast<double>(w.to_ns - started_ns) / 1e9, w.cpu);
  return buf;
}

double wait_stop_ms(road_watch_t const& road, stall_witness_t const& w, road_wait_t const& rw, int64_t lookback_ns) {
  if (rw.thread < 0) return 0.0;
  // The CPU it waited on may not be the one it ran on afterwards.
  const int64_t wait_from = rw.to_ns - rw.wait_ns - lookback_ns;
  std::vector<int> cpus = road.cpus_of(rw.thread, wait_from, rw.to_ns);
  if (rw.cpu >= 0) cpus.push_back(rw.cpu);
  double stopped_ms = 0.0;
  for (int cpu : cpus) stopped_ms = std::max(stopped_ms, w.stopped_most_ms(cpu, wait_from, rw.to_ns));
  return stopped_ms;
}

namespace {

// One thread of the road held by the machine over [from, to]: a run-queue wait, or a witnessed
// stop of a CPU it was on (from the witness's last run there).
struct hold_t {
  int thread = -1;
  int64_t from_ns = 0, to_ns = 0;
  double ms() const { return static_cast<double>(to_ns - from_ns) / 1e6; }
};

// The audio on its way passes the threads of the road one after the other, and each hold of one
// of them delays what the next can do in the time the road had: a hold of one thread and, for
// each other thread, its hold that went on longest past that one's end, having begun before it or
// as it ended (within the watch's and the witness's period of a millisecond), cost together what
// one hold over both would: the first, and what the other added after it. Holds at the same time,
// or apart, do not add up. `r` is what the single holds made of the window.
road_stall_t chain_stall(road_watch_t const& road, stall_witness_t const& w, int64_t from_ns, int64_t to_ns,
                         int64_t headroom_ns, road_stall_t r) {
  std::vector<hold_t> holds;
  for (road_wait_t const& x : road.waits(from_ns, to_ns)) holds.push_back(hold_t{x.thread, x.to_ns - x.wait_ns, x.to_ns});
  for (gap_t const& g : w.gaps(from_ns, to_ns, 0.0)) {
    const int held = road.on_cpu(g.cpu, g.from_ns, g.to_ns);
    if (held >= 0) holds.push_back(hold_t{held, g.to_ns - static_cast<int64_t>(g.most_ms() * 1e6), g.to_ns});
  }
  const double headroom_ms = static_cast<double>(headroom_ns) / 1e6;
  for (hold_t const& a : holds) {
    double sum = a.ms();
    std::string text = road.name(a.thread);
    std::vector<double> best;  // per other thread, the most one of its holds added past `a`
    std::vector<int> best_thread;
    for (hold_t const& b : holds) {
      if (b.thread == a.thread || b.from_ns > a.to_ns + tick_ns || b.to_ns <= a.to_ns) continue;
      const double after = static_cast<double>(b.to_ns - std::max(b.from_ns, a.to_ns)) / 1e6;
      bool found = false;
      for (size_t i = 0; i < best_thread.size(); ++i)
        if (best_thread[i] == b.thread) best[i] = std::max(best[i], after), found = true;
      if (!found) best_thread.push_back(b.thread), best.push_back(after);
    }
    char part[64];
    std::snprintf(part, sizeof part, " %.1f ms", a.ms());
    text += part;
    for (size_t i = 0; i < best.size(); ++i) {
      sum += best[i];
      std::snprintf(part, sizeof part, " %.1f ms", best[i]);
      text += ", then " + road.name(best_thread[i]) + part;
    }
    if (best.empty() || sum < headroom_ms) continue;
    char at[64];
    std::snprintf(at, sizeof at, " at %.3f s: together %.1f ms", static_cast<double>(a.from_ns - w.started_ns()) / 1e9, sum);
    r.stalled = true;
    r.text = "held along the road: " + text + at;
    return r;
  }
  return r;
}

}  // namespace

road_stall_t road_stall(road_watch_t const& road, stall_witness_t const& w, int64_t from_ns, int64_t to_ns,
                        int64_t headroom_ns) {
  road_stall_t r;
  const road_wait_t rw = road.longest(from_ns, to_ns);
  const double stopped_ms = wait_stop_ms(road, w, rw, headroom_ns);
  const double headroom_ms = static_cast<double>(headroom_ns) / 1e6;
  const bool watched = road.active() && w.active();
  r.stalled = watched && rw.thread >= 0 && rw.ms() + stopped_ms >= headroom_ms;
  r.text = road.text(rw, w.started_ns());
  if (rw.thread >= 0) {
    char stop[48];
    std::snprintf(stop, sizeof stop, ", its CPU stopped %.1f ms", stopped_ms);
    r.text += stop;
  }
  if (!watched || r.stalled) return r;
  // The last such stop before the window's end: the one nearest the loss it is named for.
  gap_t last{};
  int last_held = -1;
  for (gap_t const& g : w.gaps(from_ns, to_ns, 0.0)) {
    if (g.most_ms() < headroom_ms) continue;
    const int held = road.on_cpu(g.cpu, g.from_ns, g.to_ns);
    if (held >= 0 && (last_held < 0 || g.from_ns > last.from_ns)) last = g, last_held = held;
  }
  if (last_held < 0) return chain_stall(road, w, from_ns, to_ns, headroom_ns, r);
  char buf[112];
  std::snprintf(buf, sizeof buf, "CPU %d stopped %.1f ms (%.1f since its witness ran) at %.3f s holding ", last.cpu,
                last.ms(), last.most_ms(), static_cast<double>(last.from_ns - w.started_ns()) / 1e9);
  r.text = buf + road.name(last_held);
  r.stalled = true;
  return r;
}

}  // namespace stall
