#pragma once
// The calendar time of a moment in the local time zone, thread-safe (the C library's localtime
// shares one buffer between threads). False, with `out` zeroed, when the moment cannot be converted.
#include <ctime>

namespace shared {
bool local_time(std::time_t moment, std::tm* out);
}
