/*
 * Reads CLOCK_REALTIME and folds it into microseconds, dropping the sub-microsecond rest.
 */
#include "shared/time_utc.h"

#include <ctime>

namespace shared {
int64_t time_utc_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace shared
