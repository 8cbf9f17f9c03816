#pragma once
// Test seams of the Windows thread naming.
#include <cstdint>

namespace shared {
// Behave as if kernel32 had no SetThreadDescription (the debugger-exception path is taken).
void set_thread_name_hide_description(bool hide);
// How often the naming exception was raised and swallowed in this process.
uint32_t set_thread_name_raised_count();
// Replaces the multimedia-class join of raise_thread_priority (the system's
// AvSetMmThreadCharacteristicsW; arguments: task name, task index out; result: the handle, null on
// refusal). Null: back to the system's. Wine's join answers a dummy handle and leaves the priority
// as it was, so tests count calls here instead of reading the priority.
using mmcss_join_fn_t = void* (__stdcall*)(const wchar_t* task, unsigned long* task_index);
void set_mmcss_join_for_tests(mmcss_join_fn_t fn);
// Replaces the leave at a joined thread's end (the system's AvRevertMmThreadCharacteristics;
// argument: the join's handle; result: nonzero on success). Null: back to the system's.
using mmcss_revert_fn_t = int(__stdcall*)(void* handle);
void set_mmcss_revert_for_tests(mmcss_revert_fn_t fn);
}  // namespace shared
