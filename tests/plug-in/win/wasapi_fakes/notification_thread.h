#pragma once
// The fake enumerator's system notification thread: calls every registered IMMNotificationClient
// on a thread of its own (in the multithreaded apartment, as the system's is), one call after
// another, while the test waits for the answer. A C++ exception that leaves a client's method is
// caught here and answered as E_UNEXPECTED, so a test sees it instead of losing the process.
#include <windows.h>
#include <mmdeviceapi.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "tests/plug-in/win/wasapi_fakes/wasapi_fakes.h"

namespace wasapi_fakes {

class notification_thread_t {
 public:
  explicit notification_thread_t(enumerator_t* enumerator) : m_enumerator(enumerator) {
    m_thread = std::thread([this] { run(); });
    m_id = m_ready.get_future().get();
  }
  ~notification_thread_t() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_condition.notify_all();
    m_thread.join();
  }
  notification_thread_t(const notification_thread_t&) = delete;
  notification_thread_t& operator=(const notification_thread_t&) = delete;

  DWORD thread_id() const { return m_id; }

  // The system's calls; each returns S_OK when every registered client answered S_OK, else the
  // first other answer.
  HRESULT added(LPCWSTR id) {
    return deliver([=](IMMNotificationClient* c) { return c->OnDeviceAdded(id); });
  }
  HRESULT removed(LPCWSTR id) {
    return deliver([=](IMMNotificationClient* c) { return c->OnDeviceRemoved(id); });
  }
  HRESULT state_changed(LPCWSTR id, DWORD state) {
    return deliver([=](IMMNotificationClient* c) { return c->OnDeviceStateChanged(id, state); });
  }
  HRESULT default_changed(EDataFlow flow, ERole role, LPCWSTR id) {
    return deliver([=](IMMNotificationClient* c) { return c->OnDefaultDeviceChanged(flow, role, id); });
  }
  HRESULT property_changed(LPCWSTR id, const PROPERTYKEY& key) {
    return deliver([=](IMMNotificationClient* c) { return c->OnPropertyValueChanged(id, key); });
  }

 private:
  using call_t = std::function<HRESULT(IMMNotificationClient*)>;

  HRESULT deliver(call_t call) {
    std::packaged_task<HRESULT()> task([this, call = std::move(call)] {
      HRESULT result = S_OK;
      for (IMMNotificationClient* client : m_enumerator->registered()) {
        HRESULT hr;
        try {
          hr = call(client);
        } catch (...) {
          hr = E_UNEXPECTED;
        }
        if (result == S_OK) result = hr;
        client->Release();
      }
      return result;
    });
    std::future<HRESULT> answer = task.get_future();
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(task));
    }
    m_condition.notify_all();
    return answer.get();
  }

  void run() {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_ready.set_value(::GetCurrentThreadId());
    for (;;) {
      std::packaged_task<HRESULT()> task;
      {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) break;
        task = std::move(m_queue.front());
        m_queue.pop_front();
      }
      task();
    }
    ::CoUninitialize();
  }

  enumerator_t* m_enumerator;
  std::promise<DWORD> m_ready;
  DWORD m_id = 0;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::deque<std::packaged_task<HRESULT()>> m_queue;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace wasapi_fakes
