#include "shared/adm_message_window.win32.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "shared/lgr.h"
#include "shared/window_release.win32.h"

namespace {
std::atomic<uint32_t> g_class_sequence{0};

void unregister_class(ATOM atom) {
  ::UnregisterClassW(reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(atom)), ::GetModuleHandleW(nullptr));
}
}  // namespace

adm_message_window_t::adm_message_window_t() {
  // Every object of a process registers a class of its own. The sequence keeps the name new when
  // an object at the same address is made before the class of the previous one is unregistered
  // (that happens on the previous one's thread, when it next dispatches its messages).
  const std::wstring cls = L"vl_adm_message_cls_" + std::to_wstring(reinterpret_cast<uintptr_t>(this)) + L"." +
                           std::to_wstring(++g_class_sequence);
  WNDCLASSW wc{};
  wc.lpfnWndProc = &adm_message_window_t::window_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = cls.c_str();
  m_class_atom = ::RegisterClassW(&wc);
  if (!m_class_atom) {
    lgr_err(lgr_area_audio, "adm_create - RegisterClassW failed, GLE: 0x%x", unsigned(::GetLastError()));
    return;
  }
  m_window = ::CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(m_class_atom)),
                               L"vl_adm_message_hwnd", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!m_window) {
    lgr_err(lgr_area_audio, "adm_create - CreateWindowW failed, GLE: 0x%x", unsigned(::GetLastError()));
    return;
  }
  ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

bool adm_message_window_t::post(std::function<void()> task) {
  bool was_pending;
  {
    std::lock_guard lk(m_mutex);
    was_pending = m_pending;
    m_pending = true;
    m_queue.push_back(std::move(task));
  }
  // A window whose thread has ended is gone with it, and a wake-up posted before is lost.
  if (!m_window || !::IsWindow(m_window)) return false;
  return was_pending || ::PostMessageW(m_window, WM_USER, 0, 0);
}

void adm_message_window_t::run() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lk(m_mutex);
    m_pending = false;
    batch.swap(m_queue);
  }
  for (auto& task : batch) {
    try {
      task();
    } catch (const std::exception& e) {
      lgr_err(lgr_area_audio | lgr_area_exception, "adm_message_window_t::run, a task threw: %s", e.what());
    } catch (...) {
      lgr_err(lgr_area_audio | lgr_area_exception, "adm_message_window_t::run, a task threw");
    }
    task = nullptr;
  }
}

LRESULT CALLBACK adm_message_window_t::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER) {
    if (auto* self = reinterpret_cast<adm_message_window_t*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) self->run();
    return 0;
  }

  return ::DefWindowProcW(window, message, wparam, lparam);
}

void adm_message_window_t::destroy() {
  const bool own_thread = ::GetCurrentThreadId() == m_owner_thread;
  if (m_window) {
    ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);  // a wake-up still queued finds nothing
    if (own_thread) {
      ::DestroyWindow(m_window);
    } else if (::IsWindow(m_window)) {
      shared::release_foreign_window(m_window, false);
      m_class_atom = 0;  // it cannot go while the window is there; it points at nothing of ours
    }
    m_window = nullptr;
  }
  if (m_class_atom) {
    unregister_class(m_class_atom);
    m_class_atom = 0;
  }
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lk(m_mutex);
    dropped.swap(m_queue);
  }
}
