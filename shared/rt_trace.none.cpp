#include "shared/rt_trace.h"

#include <chrono>

// Platforms without the trace's file output: nothing is recorded.
namespace rt_trace {

bool enabled() { return false; }

void record(ev_e, int64_t, int64_t) {}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace rt_trace
