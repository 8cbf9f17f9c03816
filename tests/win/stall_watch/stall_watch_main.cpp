// tarnel-stall-watch LOG [PROCESS[:THREAD]...]: the stall witness (shared/stall_witness.h) as a
// process of its own, for the Windows tests under wine, whose threads get no real-time priority
// and so can neither witness anything themselves nor read what the machine did to them. It writes
// its state, every stop of a watched CPU longer than the loop's jitter, and how long each followed
// thread waited runnable but not running, as lines of LOG, until SIGTERM or SIGINT, or its parent
// ends. PROCESS and THREAD are the starts of names as the kernel shows them (15 bytes at most):
// every thread of such a process is followed, or only those so named.
//   witness <state>
//   gap <cpu> <from_ns> <to_ns>
//   wait <pid>/<tid> <at_ns> <wait_ns> <cpu_ns> <name>   a thread's schedstat when it first appears
//                                                        and whenever its wait grew since
// Times are on CLOCK_BOOTTIME, the clock of the Linux host's /proc/uptime.
#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/stall_witness.h"

namespace {

int64_t clock_ns(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The first line of a small file under /proc, empty when it cannot be read.
std::string first_line(std::string const& path) {
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return {};
  char buf[256] = {};
  const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  std::string s = got ? buf : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::vector<std::string> entries(std::string const& dir) {
  std::vector<std::string> r;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') r.emplace_back(e->d_name);
    closedir(d);
  }
  return r;
}

bool starts_with(std::string const& s, std::string const& start) {
  return !s.empty() && s.compare(0, start.size(), start) == 0;
}

// The followed threads, as "<pid>/<tid>" and their names: `follow` holds PROCESS[:THREAD] name
// starts.
std::vector<std::pair<std::string, std::string>> threads_of(std::vector<std::string> const& follow) {
  std::vector<std::pair<std::string, std::string>> r;
  if (follow.empty()) return r;
  for (std::string const& pid : entries("/proc")) {
    const std::string comm = first_line("/proc/" + pid + "/comm");
    std::vector<std::string> thread_names;  // an empty one: all
    for (std::string const& f : follow) {
      const size_t colon = f.find(':');
      if (starts_with(comm, f.substr(0, colon))) thread_names.push_back(colon == std::string::npos ? "" : f.substr(colon + 1));
    }
    if (thread_names.empty()) continue;
    for (std::string const& tid : entries("/proc/" + pid + "/task")) {
      const std::string name = first_line("/proc/" + pid + "/task/" + tid + "/comm");
      for (std::string const& n : thread_names)
        if (n.empty() || starts_with(name, n)) {
          r.emplace_back(pid + "/" + tid, name);
          break;
        }
    }
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarnel-stall-watch LOG [PROCESS[:THREAD]...]\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before the witness's threads start, so that only the wait below takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A runner killed by its test's timeout leaves no witness behind at its priority.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;
  std::FILE* log = std::fopen(argv[1], "w");
  if (!log) {
    std::perror(argv[1]);
    return 1;
  }
  const std::vector<std::string> follow(argv + 2, argv + argc);
  stall::stall_witness_t witness;
  std::fprintf(log, "witness %s\n", witness.state().c_str());
  std::fflush(log);
  // The witness counts on the steady clock; the reader has only the boot-time one.
  const int64_t to_boot = clock_ns(CLOCK_BOOTTIME) - stall::now_ns();
  std::set<std::pair<int, int64_t>> written;
  std::map<std::string, long long> last_wait;  // per thread
  std::vector<std::pair<std::string, std::string>> threads;  // "<pid>/<tid>", its name
  const timespec poll{0, 10'000'000};
  int64_t scanned = 0, reported = 0;
  for (bool last = false; !last;) {
    last = sigtimedwait(&stop, nullptr, &poll) > 0;
    const int64_t now = stall::now_ns();
    if (now - scanned >= 200'000'000) {
      threads = threads_of(follow);
      scanned = now;
    }
    for (auto const& [t, name] : threads) {
      const std::string pid = t.substr(0, t.find('/')), tid = t.substr(t.find('/') + 1);
      long long cpu_ns = 0, wait_ns = 0;
      if (std::sscanf(first_line("/proc/" + pid + "/task/" + tid + "/schedstat").c_str(), "%lld %lld", &cpu_ns,
                      &wait_ns) != 2)
        continue;
      auto it = last_wait.find(t);
      if (it != last_wait.end() && it->second == wait_ns) continue;
      last_wait[t] = wait_ns;
      std::fprintf(log, "wait %s %lld %lld %lld %s\n", t.c_str(), static_cast<long long>(clock_ns(CLOCK_BOOTTIME)),
                   wait_ns, cpu_ns, name.c_str());
    }
    if (last || now - reported >= 50'000'000) {
      for (stall::gap_t const& g : witness.gaps(witness.started_ns(), now, stall::jitter_ms)) {
        if (!written.insert({g.cpu, g.from_ns}).second) continue;
        std::fprintf(log, "gap %d %lld %lld\n", g.cpu, static_cast<long long>(g.from_ns + to_boot),
                     static_cast<long long>(g.to_ns + to_boot));
      }
      std::fflush(log);
      reported = now;
    }
  }
  std::fclose(log);
  return 0;
}
