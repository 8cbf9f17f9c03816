/*
 * Runs a task periodically from the Windows timer queue. start stores the task and creates the
 * timer with the shared state as its argument, tick runs the task on a system thread, and stop
 * deletes the timer. A non-null timer handle means that a timer exists and one timeBeginPeriod is
 * still to be balanced.
 */
#include "shared/timer_threaded.win32.h"

#include <exception>

#include "shared/lgr.h"

namespace {
// [timer-queue thread]
void CALLBACK tick(PVOID param, BOOLEAN) {
  auto* s = static_cast<timer_threaded_impl_t*>(param);
  bool expected = false;
  // Callbacks of one timer can overlap on pool threads; the one that flips the flag from false to
  // true runs the task.
  if (!s->in_callback.compare_exchange_strong(expected, true)) {
    ++s->skipped;
    return;
  }
  // An exception must not unwind into the system's thread, nor skip clearing the flag below.
  try {
    s->task();
  } catch (const std::exception& e) {
    lgr_err(lgr_area_posix | lgr_area_exception, "timer_threaded_t, the task threw: %s", e.what());
  } catch (...) {
    lgr_err(lgr_area_posix | lgr_area_exception, "timer_threaded_t, the task threw");
  }
  s->in_callback = false;
}
}  // namespace

timer_threaded_t::timer_threaded_t() : m_impl(std::make_shared<timer_threaded_impl_t>()) {
  m_impl->completion_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

timer_threaded_t::~timer_threaded_t() {
  stop();
  if (m_impl->completion_event) ::CloseHandle(m_impl->completion_event);
}

void timer_threaded_t::start(std::function<void()> task, uint32_t first_ms, uint32_t period_ms) {
  // Comes before the task is replaced, since a running tick may be using it.
  stop();
  timer_threaded_impl_t& s = *m_impl;
  ::ResetEvent(s.completion_event);
  s.task = std::move(task);
  ::timeBeginPeriod(1);
  if (!::CreateTimerQueueTimer(&s.timer, nullptr, &tick, &s, first_ms, period_ms, WT_EXECUTEDEFAULT)) {
    lgr_err(lgr_area_posix, "timer_threaded_t::start, CreateTimerQueueTimer failed with GLE: 0x%x",
            unsigned(::GetLastError()));
    // Makes a later stop return early instead of deleting a timer that was never created.
    s.timer = nullptr;
    ::timeEndPeriod(1);
  }
}

void timer_threaded_t::stop() {
  timer_threaded_impl_t& s = *m_impl;
  if (!s.timer) return;
  // With the completion event the deletion returns at once; the event is set when the timer's
  // last callback has returned.
  ::DeleteTimerQueueTimer(nullptr, s.timer, s.completion_event);
  ::WaitForSingleObject(s.completion_event, INFINITE);
  s.timer = nullptr;
  ::timeEndPeriod(1);
}
