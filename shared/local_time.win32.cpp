/*
 * Zeroes the struct again on failure, because localtime_s may leave -1 in its fields.
 */
#include "shared/local_time.h"

namespace shared {
bool local_time(std::time_t moment, std::tm* out) {
  *out = std::tm{};
  if (::localtime_s(out, &moment) == 0) return true;
  *out = std::tm{};
  return false;
}
}  // namespace shared
