/*
 * Gives each event a slot of its own through an atomic counter, so recording threads share nothing
 * but that index. One global table reads the environment and allocates while the module loads; if
 * its entries pointer stays null, tracing is off and record() returns at once. The table's
 * destructor writes the filled slots out as text, then frees them.
 */
#include "shared/rt_trace.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace rt_trace {

namespace {

struct entry_t {
  int64_t t;
  int64_t a;
  int64_t b;
  int32_t tid;
  uint16_t ev;
};

// 1,048,576 slots of 32 bytes (three 8-byte fields, then 6 bytes and padding) take 32 MiB while
// tracing is on.
constexpr size_t capacity = size_t{1} << 20;

char const* const names[] = {"host_block",   "road_block", "in_fill",        "out_fill",    "dev_in_fill", "dev_out_fill",
                             "reprime",      "clock_wake", "clock_tick_end", "clock_reset", "stream_cmd",
                             "vdev_late",    "srv_cycle",  "vdev_in_req",    "vdev_in_done",
                             "srv_read_done", "vdev_out_req", "vdev_out_done", "srv_cycle_end"};
// A name short of the events would write "?" for the newest ones.
static_assert(sizeof(names) / sizeof(names[0]) == static_cast<size_t>(ev_e::srv_cycle_end) + 1);

struct table_t {
  std::string path;
  entry_t* entries = nullptr;
  std::atomic<size_t> next{0};

  table_t() {
    char const* prefix = std::getenv("TARNEL_TRACE");
    if (prefix == nullptr || *prefix == '\0') return;
    char exe[256] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string program = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "process";
    program = program.substr(program.find_last_of('/') + 1);
    // A plug-in library has a table of its own beside its host's: the module names the file.
    Dl_info info{};
    // This object is a global of its module, so its own address leads dladdr to the library or
    // program holding it; the name from /proc stays when the lookup fails.
    if (::dladdr(static_cast<void*>(this), &info) != 0 && info.dli_fname != nullptr) {
      const std::string module = info.dli_fname;
      program = module.substr(module.find_last_of('/') + 1);
    }
    path = std::string(prefix) + "." + program + "." + std::to_string(::getpid());
    entries = static_cast<entry_t*>(std::calloc(capacity, sizeof(entry_t)));
    // Touched now, so that no record takes a page fault.
    if (entries != nullptr) std::memset(entries, 0, capacity * sizeof(entry_t));
  }
  ~table_t() {
    if (entries == nullptr) return;
    if (FILE* f = std::fopen(path.c_str(), "w")) {
      // The counter runs on past the table: after 1,048,580 events it holds that number, yet
      // 1,048,576 lines are written.
      const size_t count = std::min(next.load(), capacity);
      for (size_t i = 0; i < count; ++i) {
        entry_t const& e = entries[i];
        std::fprintf(f, "%lld %d %s %lld %lld\n", static_cast<long long>(e.t), e.tid,
                     e.ev < sizeof(names) / sizeof(names[0]) ? names[e.ev] : "?", static_cast<long long>(e.a),
                     static_cast<long long>(e.b));
      }
      std::fclose(f);
    }
    std::free(entries);
  }
};

// Built when the module is loaded, before any thread of the loop runs.
table_t g_table;

table_t& table() { return g_table; }

}  // namespace

int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool enabled() { return table().entries != nullptr; }

void record(ev_e e, int64_t a, int64_t b) {
  table_t& t = table();
  if (t.entries == nullptr) return;
  // Relaxed order is enough, as the increment only has to hand out distinct slots. The time is
  // read afterwards, so neighbouring slots of different threads can be out of time order.
  const size_t i = t.next.fetch_add(1, std::memory_order_relaxed);
  if (i >= capacity) return;
  t.entries[i] = {now_ns(), a, b, static_cast<int32_t>(::syscall(SYS_gettid)), static_cast<uint16_t>(e)};
}

}  // namespace rt_trace
