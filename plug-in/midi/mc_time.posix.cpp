#include <time.h>

#include <chrono>

#include "plug-in/midi/mc_generator.h"
#include "shared/threading_utils.h"

namespace {

// CLOCK_MONOTONIC rather than the wall clock: a clock step (NTP, the user) must not stall or burst
// the tick grid.
struct mc_posix_time_t final : mc_time_it {
  long double now() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long double>(ts.tv_sec) + static_cast<long double>(ts.tv_nsec) * 1e-9L;
  }
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, long double seconds) override {
    if (!(seconds > 0)) return;
    cv.wait_for(lock, std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9L)));
  }
  void raise_priority(double period, double computation, double constraint) override {
    shared::raise_thread_priority(period, computation, constraint);
  }
};

}  // namespace

mc_time_it& mc_system_time() {
  static mc_posix_time_t time;
  return time;
}
