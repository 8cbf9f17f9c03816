#pragma once
// A stand-in for the machine taking a CPU away: a thread pinned to one CPU at a SCHED_FIFO priority
// above the stall witness's spins there. Nothing of ours runs that high, so what it stops is what a
// hypervisor's stall stops.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "shared/stall_witness.h"

// Spins `ms` on `cpu`; the thread is returned to be joined. `took` tells whether it got its CPU and
// priority (false: it ran nothing).
inline std::thread hog_cpu(int cpu, double ms, std::atomic<bool>* took = nullptr) {
  return std::thread([cpu, ms, took] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_param sp{};
    sp.sched_priority = stall::stall_witness_t::priority + 10;
    const bool ok = sched_setaffinity(0, sizeof set, &set) == 0 && pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    if (took != nullptr) *took = ok;
    if (!ok) return;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(ms));
    while (std::chrono::steady_clock::now() < end) {
    }
  });
}

// Pins the calling thread (and the threads it starts from now on) to `cpu`; returns the old mask.
inline cpu_set_t pin_to(int cpu) {
  cpu_set_t old, set;
  sched_getaffinity(0, sizeof old, &old);
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
  return old;
}

// The second CPU this process may run on (the first when it has only one: the first takes the
// machine's interrupts). The witness watches only those CPUs, and under a narrowed mask (taskset)
// CPU 1 may not be one of them.
inline int test_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  int first = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    if (first >= 0) return c;
    first = c;
  }
  return std::max(first, 0);
}
