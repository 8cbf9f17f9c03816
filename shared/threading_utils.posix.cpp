#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "shared/lgr.h"
#include "shared/threading_utils.h"

namespace shared {

namespace {
// Linux keeps 16 bytes of a thread name, the NUL included.
constexpr size_t thread_name_bytes_max = 15;

// SCHED_FIFO priority of the real-time threads: above every ordinary thread, below the kernel's
// threaded interrupt handlers (50), so a busy audio thread cannot starve device interrupts.
constexpr int rt_fifo_priority = 10;

// CLOCK_MONOTONIC counts nanoseconds: its time base is 1/1.
constexpr uint32_t clock_numer = 1;
constexpr uint32_t clock_denom = 1;
}  // namespace

void set_thread_name(const std::string& name) {
  std::string cut = name.substr(0, thread_name_bytes_max);
  // Do not leave half a UTF-8 sequence at the end.
  if (cut.size() < name.size())
    while (!cut.empty() && (static_cast<unsigned char>(name[cut.size()]) & 0xC0) == 0x80) cut.pop_back();
  pthread_setname_np(pthread_self(), cut.c_str());
}

void raise_thread_priority(double period, double computation, double constraint) {
  thread_time_constraint_t tc = thread_time_constraint(period, computation, constraint, clock_numer, clock_denom);
  // SCHED_FIFO has no notion of period and budget: the request only decides the priority. The
  // ticks are kept for the log so that a refused request can be read back.
  sched_param sp{};
  sp.sched_priority = rt_fifo_priority;
  int ret = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
  if (ret != 0) {
    lgr_err(lgr_area_exception | lgr_area_posix | lgr_area_audio, "raise_thread_priority fails with kern_return_t == %d",
            ret);
    lgr_dbg(lgr_area_posix | lgr_area_audio,
            "raise_thread_priority, refused request: period: %u, computation: %u, constraint: %u ticks", tc.period,
            tc.computation, tc.constraint);
  }
}

}  // namespace shared
