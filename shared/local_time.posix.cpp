/*
 * Zeroes the caller's struct, then lets localtime_r fill it in place.
 */
#include "shared/local_time.h"

namespace shared {
bool local_time(std::time_t moment, std::tm* out) {
  *out = std::tm{};
  return ::localtime_r(&moment, out) != nullptr;
}
}  // namespace shared
