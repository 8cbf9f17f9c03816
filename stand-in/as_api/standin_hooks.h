#pragma once
// Test and host hooks of the platform stand-in: live CoreFoundation objects, the bundle registry,
// the task queues' drain and the manual host clock.

#include <cstdint>

extern "C" {

// Objects created and not yet freed (immortal constants are not counted).
long standin_cf_live_objects();

// Maps a bundle identifier to its folder (the one holding Contents/); replaces an earlier entry.
void standin_bundle_register(const char* identifier, const char* folder);
void standin_bundle_unregister(const char* identifier);

// Returns when every task queue is idle and no delayed task is due (on the current clock).
void tq_drain();
// The same within `timeout_ms`: false when a queue still had work at the end.
bool tq_drain_within(uint64_t timeout_ms);

// Manual clock: while on, mach_absolute_time and dispatch_time read `now_ns`, and delayed tasks
// fall due only as it is advanced.
void standin_clock_manual(bool on, uint64_t now_ns);
void standin_clock_set(uint64_t now_ns);
void standin_clock_advance(uint64_t delta_ns);

}  // extern "C"
