#pragma once
// Shared between the host clock and the task queues (internal to the stand-in library).

#include <atomic>
#include <cstdint>

namespace standin {
extern std::atomic<bool> g_clock_manual;
extern std::atomic<uint64_t> g_clock_now;
// Wakes every queue so that delayed tasks are looked at again.
void tq_clock_changed();
}  // namespace standin
