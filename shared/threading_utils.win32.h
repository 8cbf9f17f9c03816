#pragma once
// Test seams of the Windows thread naming.
#include <cstdint>

namespace shared {
// Behave as if kernel32 had no SetThreadDescription (the debugger-exception path is taken).
void set_thread_name_hide_description(bool hide);
// How often the naming exception was raised and swallowed in this process.
uint32_t set_thread_name_raised_count();
}  // namespace shared
