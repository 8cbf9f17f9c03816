/*
 * Supplies the host time in nanoseconds, taken from the monotonic system clock or, in manual mode,
 * from a stored value. Each change to the manual clock ends by waking the task queues, so that
 * they look at their delayed tasks again.
 */
#include "stand-in/as_api/mach_time.h"

#include <time.h>

#include "stand-in/as_api/standin_clock_state.h"
#include "stand-in/as_api/standin_hooks.h"

namespace standin {
std::atomic<bool> g_clock_manual{false};
std::atomic<uint64_t> g_clock_now{0};
}  // namespace standin

extern "C" {

uint64_t mach_absolute_time() {
  if (standin::g_clock_manual.load(std::memory_order_acquire)) return standin::g_clock_now.load(std::memory_order_acquire);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

int mach_timebase_info(mach_timebase_info_t info) {
  if (!info) return 4;
  info->numer = 1;
  info->denom = 1;
  return 0;
}

void standin_clock_manual(bool on, uint64_t now_ns) {
  // The time is stored before the flag, so a reader that sees the flag on also sees this time.
  standin::g_clock_now.store(now_ns, std::memory_order_release);
  standin::g_clock_manual.store(on, std::memory_order_release);
  standin::tq_clock_changed();
}

void standin_clock_set(uint64_t now_ns) {
  standin::g_clock_now.store(now_ns, std::memory_order_release);
  standin::tq_clock_changed();
}

void standin_clock_advance(uint64_t delta_ns) {
  standin::g_clock_now.fetch_add(delta_ns, std::memory_order_acq_rel);
  standin::tq_clock_changed();
}

}  // extern "C"
