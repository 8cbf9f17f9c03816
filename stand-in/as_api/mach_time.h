#pragma once
// Host clock: CLOCK_MONOTONIC nanoseconds, time base 1/1 (or the manual clock of standin_hooks.h).

#include <cstdint>

extern "C" {
struct mach_timebase_info_data_t {
  uint32_t numer;
  uint32_t denom;
};
using mach_timebase_info_t = mach_timebase_info_data_t*;
uint64_t mach_absolute_time();
int mach_timebase_info(mach_timebase_info_t info);
}
