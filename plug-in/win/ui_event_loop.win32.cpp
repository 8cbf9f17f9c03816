#include "plug-in/win/ui_event_loop.win32.h"

#include <cstdint>
#include <exception>
#include <string>

#include "shared/lgr.h"
#include "shared/window_release.win32.h"

namespace evl {

namespace {

constexpr uint32_t k_area = lgr_area_ui | lgr_area_posix;

LRESULT CALLBACK loop_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_USER) return ::DefWindowProcW(window, message, wparam, lparam);
  // A queued function may drop the loop's last holder: the loop then goes once its queue is done.
  if (auto* loop = reinterpret_cast<ui_event_loop_impl_t*>(::GetWindowLongPtrW(window, 0)))
    if (const auto keep = loop->self.lock()) loop->run_queue();
  return 0;
}

}  // namespace

bool hwnd_evl_access_t::is_loop_thread() { return loop->is_loop_thread(); }
void hwnd_evl_access_t::post(std::function<void()>&& function) { loop->post(std::move(function)); }
void hwnd_evl_access_t::post(std::function<void()> const& function) { loop->post(function); }

ui_event_loop_impl_t::ui_event_loop_impl_t() {
  // A class of its own per loop object, so that two copies of the library in one host never meet.
  const std::wstring name = L"vl_ui_event_loop_t_" + std::to_wstring(reinterpret_cast<uintptr_t>(this));
  WNDCLASSW wc{};
  wc.lpfnWndProc = &loop_window_proc;
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = name.c_str();
  class_atom = ::RegisterClassW(&wc);
  if (class_atom == 0) lgr_err(k_area, "ui_event_loop_t - RegisterClassW failed, GLE: %d", int(::GetLastError()));
  window = ::CreateWindowExW(0, name.c_str(), L"vl_ui_event_loop_t", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr) {
    lgr_err(k_area, "ui_event_loop_t - CreateWindowW failed, GLE: %d", int(::GetLastError()));
  } else {
    ::SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(this));
  }
  access = std::make_shared<hwnd_evl_access_t>(this);
}

// Runs where the last holder lets go: on the GUI thread when the editor's windows go; at library
// unload (parents the host kept) on whichever thread unloads, often not the GUI thread: there the
// window cannot be destroyed, so it is handed to the system's procedure and closed by its thread,
// and no message of the GUI thread calls into the unloaded library.
ui_event_loop_impl_t::~ui_event_loop_impl_t() {
  if (window != nullptr && !is_loop_thread()) {
    if (::IsWindow(window)) {
      shared::release_foreign_window(window, true);
      class_atom = 0;  // it stays while the window does, pointing at nothing of ours
    }
    window = nullptr;  // else it went with its thread
  }
  if (window != nullptr) ::DestroyWindow(window);
  if (class_atom != 0) ::UnregisterClassW(reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(class_atom)), ::GetModuleHandleW(nullptr));
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex);
    dropped.swap(queue);
  }
  access.reset();
}

void ui_event_loop_impl_t::post(std::function<void()> function) {
  bool wake = false;
  {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(function));
    wake = !pending;
    pending = true;
  }
  if (wake && window != nullptr) ::PostMessageW(window, WM_USER, 0, 0);
}

bool ui_event_loop_impl_t::is_loop_thread() const {
  return ::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId();
}

void ui_event_loop_impl_t::run_queue() {
  std::unique_lock lock(mutex);
  for (;;) {
    if (queue.empty()) {
      pending = false;
      return;
    }
    std::function<void()> function = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    try {
      function();
    } catch (const std::exception& e) {
      lgr_err(k_area | lgr_area_exception, "ui_event_loop_t - a posted function threw: %s", e.what());
    } catch (...) {
      lgr_err(k_area | lgr_area_exception, "ui_event_loop_t - a posted function threw");
    }
    function = nullptr;
    lock.lock();
  }
}

std::shared_ptr<access_base_it> ui_event_loop() {
  // Never destroyed: the loop's lifetime is its holders'.
  static auto* const mutex = new std::mutex;
  static auto* const current = new std::weak_ptr<ui_event_loop_impl_t>;
  std::lock_guard lock(*mutex);
  std::shared_ptr<ui_event_loop_impl_t> loop = current->lock();
  if (!loop) {
    loop = std::make_shared<ui_event_loop_impl_t>();
    loop->self = loop;
    *current = loop;
  }
  return std::shared_ptr<access_base_it>(loop, loop->access.get());
}

}  // namespace evl
