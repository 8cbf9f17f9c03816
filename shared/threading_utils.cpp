#include "shared/threading_utils.h"

#include <cmath>
#include <limits>

namespace shared {

uint32_t thread_ticks_from_seconds(double seconds, uint32_t numer, uint32_t denom) {
  if (numer == 0) return 0;
  double ticks = seconds * 1e9 * static_cast<double>(denom) / static_cast<double>(numer);
  // Converting a double outside the range of u32 is undefined: clamp first.
  if (!(ticks > 0.0)) return 0;  // negative, zero and NaN
  if (ticks >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(ticks);
}

thread_time_constraint_t thread_time_constraint(double period, double computation, double constraint,
                                                uint32_t numer, uint32_t denom) {
  return {thread_ticks_from_seconds(period, numer, denom),
          thread_ticks_from_seconds(computation, numer, denom),
          thread_ticks_from_seconds(constraint, numer, denom), 1};
}

}  // namespace shared
