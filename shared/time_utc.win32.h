#pragma once
// Test seam of the Windows wall clock.
#include <windows.h>

namespace shared {
// Replaces GetSystemTimeAsFileTime as the source of time_utc_us; null: back to the system's.
using file_time_fn_t = void(WINAPI*)(LPFILETIME);
void set_file_time_source_for_tests(file_time_fn_t fn);
}  // namespace shared
