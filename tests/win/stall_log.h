#pragma once
// What tarnel-stall-watch (tests/win/stall_watch), run by scripts/wine-run beside a Windows test
// that asks for it, saw of the Linux host: its CPUs' stops, and how long each thread of the watched
// processes waited runnable but not running. Under wine no thread of ours gets a real-time
// priority, so a late block of the test's own says nothing of the machine; these figures do. Times
// are the Linux host's boot-time seconds, which a Windows program reads in Z:\proc\uptime.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

class stall_log_t {
 public:
  // Seconds since the Linux host booted, in 10 ms steps; -1 when they cannot be read.
  static double uptime_s() {
    std::ifstream in("Z:\\proc\\uptime");
    double s = -1;
    return in >> s ? s : -1;
  }

  // The log named in TARNEL_STALL_LOG, as far as the witness has written it.
  static stall_log_t read() {
    stall_log_t r;
    const char* path = std::getenv("TARNEL_STALL_LOG");
    if (!path || !*path) {
      r.state_ = "the runner started none (TARNEL_STALL_LOG is not set)";
      return r;
    }
    // The witness writes what it saw every 50 ms.
    ::Sleep(120);
    std::string file = path;
    if (file[0] == '/') file = "Z:" + file;
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line) || line.rfind("witness ", 0) != 0) {
      r.state_ = "none in " + file;
      return r;
    }
    r.state_ = line.substr(8);
    r.active_ = r.state_.rfind("SCHED_FIFO", 0) == 0 && uptime_s() >= 0;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string kind;
      s >> kind;
      if (kind == "gap") {
        gap_t g;
        if (s >> g.cpu >> g.from_ns >> g.to_ns) r.gaps_.push_back(g);
      } else if (kind == "wait") {
        std::string thread;
        sample_t x;
        long long cpu_ns = 0;
        if (!(s >> thread >> x.at_ns >> x.wait_ns >> cpu_ns)) continue;
        std::string name;
        std::getline(s >> std::ws, name);
        if (!name.empty()) thread += " (" + name + ")";
        r.waits_[thread].push_back(x);
      }
    }
    return r;
  }

  bool active() const { return active_; }
  std::string const& state() const { return state_; }

  // What the machine took inside [from_s, to_s]: the longest stop of a watched CPU, and the longest
  // run-queue wait of one watched thread (its wait grew in the window, read up to 20 ms after it).
  struct seen_t {
    int cpu = -1;
    double stop_ms = 0, stop_at_s = 0;
    std::string thread;
    double wait_ms = 0;
    double ms() const { return stop_ms + wait_ms; }
  };
  seen_t seen(double from_s, double to_s) const {
    seen_t r;
    const long long a = static_cast<long long>(from_s * 1e9), b = static_cast<long long>(to_s * 1e9);
    for (gap_t const& g : gaps_) {
      const double ms = static_cast<double>(std::min(g.to_ns, b) - std::max(g.from_ns, a)) / 1e6;
      if (ms > r.stop_ms) r.stop_ms = ms, r.cpu = g.cpu, r.stop_at_s = static_cast<double>(g.from_ns) / 1e9;
    }
    for (auto const& [thread, samples] : waits_) {
      const double ms = static_cast<double>(wait_at(samples, b + 20'000'000) - wait_at(samples, a)) / 1e6;
      if (ms > r.wait_ms) r.wait_ms = ms, r.thread = thread;
    }
    return r;
  }

  // "the witness (SCHED_FIFO 80 on 8 CPUs): CPU 3 stopped 21.0 ms, thread 120/133 (tarnel-audio) waited runnable 4.2 ms".
  std::string text(seen_t const& s) const {
    if (!active_) return "no witness: " + state_;
    char stop[64], wait[200];
    if (s.cpu < 0) std::snprintf(stop, sizeof stop, "no CPU stopped");
    else std::snprintf(stop, sizeof stop, "CPU %d stopped %.1f ms", s.cpu, s.stop_ms);
    if (s.thread.empty()) std::snprintf(wait, sizeof wait, "no thread of the road waited");
    else std::snprintf(wait, sizeof wait, "thread %s waited runnable %.1f ms", s.thread.c_str(), s.wait_ms);
    return "the witness (" + state_ + "): " + stop + ", " + wait;
  }

 private:
  struct gap_t {
    int cpu = -1;
    long long from_ns = 0, to_ns = 0;
  };
  struct sample_t {
    long long at_ns = 0, wait_ns = 0;
  };
  // The thread's wait as its last sample at or before `t` read it (its first before any).
  static long long wait_at(std::vector<sample_t> const& samples, long long t) {
    long long w = samples.empty() ? 0 : samples.front().wait_ns;
    for (sample_t const& x : samples)
      if (x.at_ns <= t) w = x.wait_ns;
    return w;
  }
  std::string state_;
  bool active_ = false;
  std::vector<gap_t> gaps_;
  std::map<std::string, std::vector<sample_t>> waits_;
};
