#pragma once
// Thread services of the real-time threads and the endpoint readers.

#include <cstdint>
#include <string>

namespace shared {

// Names the calling thread. The kernel keeps 15 bytes of a name: a longer one is cut there (at a
// character boundary of UTF-8 text).
void set_thread_name(const std::string& name);

// The time-constraint request of a real-time thread, in host clock ticks.
struct thread_time_constraint_t {
  uint32_t period;
  uint32_t computation;
  uint32_t constraint;
  uint32_t preemptible;
};

// seconds x 1e9 x denom / numer in double precision, truncated toward zero into u32. A negative,
// NaN or too large value is clamped to 0 or UINT32_MAX; a zero numerator gives 0. Pure.
uint32_t thread_ticks_from_seconds(double seconds, uint32_t numer, uint32_t denom);

// The request for the given times (seconds) on a clock of time base numer/denom; preemptible 1.
thread_time_constraint_t thread_time_constraint(double period, double computation, double constraint,
                                                uint32_t numer, uint32_t denom);

// Best effort: moves the calling thread to real-time scheduling for the given period, computation
// and constraint (seconds). A refusal is logged (error, areas exception|posix|audio) and the thread
// keeps its policy; nothing is thrown.
void raise_thread_priority(double period, double computation, double constraint);

}  // namespace shared
