#pragma once
// timer_threaded_t: a periodic timer on the system's timer-queue thread. At most one tick of a
// timer runs at a time: a tick that arrives while the previous one still runs is skipped. While a
// timer runs the system timer resolution is 1 ms. stop (and a restart, and destruction) waits for
// a tick in progress, so it must not be called from the timer's own task. A task that throws is
// logged; the next tick runs normally.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct timer_threaded_impl_t {
  HANDLE timer = nullptr;
  HANDLE completion_event = nullptr;
  std::function<void()> task;
  std::atomic<bool> in_callback{false};
  std::atomic<uint32_t> skipped{0};  // ticks that found the previous one running
};

class timer_threaded_t {
 public:
  timer_threaded_t();
  ~timer_threaded_t();
  timer_threaded_t(const timer_threaded_t&) = delete;
  timer_threaded_t& operator=(const timer_threaded_t&) = delete;

  // Stops a running timer first. A failed creation is logged and no tick runs.
  void start(std::function<void()> task, uint32_t first_ms, uint32_t period_ms);
  void stop();
  uint32_t ticks_skipped() const { return m_impl->skipped; }

 private:
  std::shared_ptr<timer_threaded_impl_t> m_impl;
};
