#pragma once
// The wall clock as the engine's meters read it: whole microseconds since 1970-01-01 00:00 UTC.
// [any thread] never blocks or allocates
#include <cstdint>

namespace shared {
int64_t time_utc_us();
}
