#pragma once
// The buffer clock of a started stand-in device: a thread of its own that calls `tick` once per
// period, on absolute deadlines of the monotonic clock so that the rate does not drift. A tick
// that overruns by more than a whole period is not made up with a burst: the schedule restarts
// from the late tick.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class standin_clock_t {
 public:
  standin_clock_t() = default;
  ~standin_clock_t() { stop(); }
  standin_clock_t(const standin_clock_t&) = delete;
  standin_clock_t& operator=(const standin_clock_t&) = delete;

  // Starts the thread (named `name`). False when it runs already or the thread
  // cannot be created (logged). The first tick comes one period after the start.
  bool start(std::chrono::nanoseconds period, const std::string& name, std::function<void()> tick);
  // Wakes the thread and joins it; a tick in progress ends first. Never call it from the tick.
  void stop();
  bool running() const { return m_thread.joinable(); }
  // Ticks since the start; for tests.
  uint64_t ticks() const { return m_ticks.load(std::memory_order_acquire); }

 private:
  void body(std::chrono::nanoseconds period, std::string name);

  std::thread m_thread;
  std::function<void()> m_tick;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  std::atomic<uint64_t> m_ticks{0};
};
