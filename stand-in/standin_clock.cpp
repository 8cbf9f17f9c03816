/*
 * Runs a callback periodically on a thread of its own. start() sets the flag, callback and counter
 * before it creates the thread, body() then alternates between a wait and a tick, and stop() ends
 * the wait and joins. The mutex guards the stop flag alone: thread creation and join order the
 * accesses to the callback.
 */
#include "stand-in/standin_clock.h"

#include <system_error>

#include "shared/lgr.h"
#include "shared/rt_trace.h"
#include "shared/threading_utils.h"

bool standin_clock_t::start(std::chrono::nanoseconds period, const std::string& name, std::function<void()> tick) {
  if (m_thread.joinable()) return false;
  {
    std::lock_guard lock(m_mutex);
    m_stop = false;
  }
  m_tick = std::move(tick);
  m_ticks.store(0, std::memory_order_release);
  try {
    m_thread = std::thread(&standin_clock_t::body, this, period, name);
  } catch (const std::system_error& e) {
    lgr_err(lgr_area_audio, "standin_clock_t::start cannot create the thread %s: %s", name.c_str(), e.what());
    return false;
  }
  return true;
}

void standin_clock_t::stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  m_thread.join();
  m_tick = nullptr;
}

void standin_clock_t::body(std::chrono::nanoseconds period, std::string name) {
  shared::set_thread_name(name);
  // A device's buffer thread runs at real-time priority; without it a busy machine makes the loop
  // miss buffers that no real device would miss.
  const double period_s = std::chrono::duration<double>(period).count();
  shared::raise_thread_priority(period_s, period_s * 0.25, period_s * 0.75);
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + period;
  std::unique_lock lock(m_mutex);
  for (;;) {
    // The predicate decides the result: a spurious wake keeps waiting, and a stop that coincides
    // with a due tick wins.
    if (m_cv.wait_until(lock, deadline, [this] { return m_stop; })) return;
    // Unlocked during the tick, so stop() can set the flag meanwhile.
    lock.unlock();
    const auto woke = clock::now();
    rt_trace::record(rt_trace::ev_e::clock_wake, (woke - deadline).count(), period.count());
    try {
      m_tick();
    } catch (const std::exception& e) {
      lgr_err(lgr_area_audio, "standin_clock_t, %s: exception in a buffer: %s", name.c_str(), e.what());
    } catch (...) {
      lgr_err(lgr_area_audio, "standin_clock_t, %s: unknown exception in a buffer", name.c_str());
    }
    m_ticks.fetch_add(1, std::memory_order_acq_rel);
    deadline += period;
    const auto now = clock::now();
    rt_trace::record(rt_trace::ev_e::clock_tick_end, (now - woke).count());
    // With a 5 ms period and a deadline of 100, a tick ending at 107 leaves 105 as the next
    // deadline, so the next tick runs at once. If that one ends at 111, past 110, the schedule
    // restarts at 116.
    if (now > deadline + period) {
      rt_trace::record(rt_trace::ev_e::clock_reset, (now + period - deadline).count());
      deadline = now + period;
    }
    lock.lock();
  }
}
