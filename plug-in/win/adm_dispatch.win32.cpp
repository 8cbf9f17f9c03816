/*
 * Moves functions from posting threads to one worker through a mutex-guarded queue that both sides
 * co-own. A post appends and signals; the worker swaps the whole queue out and runs that batch
 * unlocked. The destructor raises stopping, which ends the loop and turns later posts away.
 */
#include "plug-in/win/adm_dispatch.win32.h"

#include <windows.h>
#include <objbase.h>

#include <exception>
#include <utility>

#include "shared/lgr.h"
#include "shared/threading_utils.h"

namespace {
void call_logged(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    lgr_err(lgr_area_audio | lgr_area_exception, "adm_dispatch_t, exception in a posted function: %s", e.what());
  } catch (...) {
    lgr_err(lgr_area_audio | lgr_area_exception, "adm_dispatch_t, unknown exception in a posted function");
  }
}
}  // namespace

void adm_dispatch_t::post(std::function<void()> fn) {
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping) return;
    if (!m_started) {
      m_thread = std::thread([state = m_state] { run(state); });  // std::system_error reaches the poster
      // Set after the thread exists, so a failed start leaves it false and the next post tries
      // again.
      m_started = true;
    }
    m_state->queue.push_back(std::move(fn));
  }
  m_state->condition.notify_all();
}

void adm_dispatch_t::run(const std::shared_ptr<state_t>& state) {
  try {
    shared::set_thread_name("adm.dispatch_t");
    const HRESULT hr = ::CoInitialize(nullptr);
    // S_FALSE (COM already initialised here) also has to be balanced by CoUninitialize; a failure
    // must not be.
    const bool com = hr == S_OK || hr == S_FALSE;
    std::deque<std::function<void()>> batch;
    for (;;) {
      {
        std::unique_lock lock(state->mutex);
        state->condition.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        // Tested before the queue is taken, so waiting functions are dropped; a batch already
        // swapped out still runs to its end.
        if (state->stopping) break;
        batch.swap(state->queue);
      }
      while (!batch.empty()) {
        call_logged(batch.front());
        batch.pop_front();
      }
    }
    if (com) ::CoUninitialize();
  } catch (const std::exception& e) {
    lgr_err(lgr_area_audio | lgr_area_exception, "adm_dispatch_t, worker ended by an exception: %s", e.what());
  } catch (...) {
    lgr_err(lgr_area_audio | lgr_area_exception, "adm_dispatch_t, worker ended by an unknown exception");
  }
}

adm_dispatch_t::~adm_dispatch_t() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
  }
  m_state->condition.notify_all();
  if (m_thread.joinable()) {
    if (m_thread.get_id() == std::this_thread::get_id())
      m_thread.detach();
    else
      m_thread.join();
  }
  // Outlives the lock below, so the functions' captured objects are destroyed with the mutex free.
  std::deque<std::function<void()>> left;
  {
    std::lock_guard lock(m_state->mutex);
    left.swap(m_state->queue);
  }
}
