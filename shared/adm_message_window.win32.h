#pragma once
// adm_message_window_t: a hidden message-only window through which any thread hands a task to the
// thread that created the window. Tasks run on that thread, in posting order, while it dispatches
// its messages (in the feeder: while the control channel's reader waits for the next command). One
// WM_USER stands for every task posted before its batch starts; a task posted while a batch runs
// goes to the next batch. A task that throws is logged and the rest of the batch still runs.
#include <windows.h>

#include <functional>
#include <mutex>
#include <vector>

class adm_message_window_t {
 public:
  // On the thread that is to run the tasks. Failures are logged; the object then has no window
  // and posted tasks are queued but never run.
  adm_message_window_t();
  ~adm_message_window_t() { destroy(); }
  adm_message_window_t(const adm_message_window_t&) = delete;
  adm_message_window_t& operator=(const adm_message_window_t&) = delete;

  // [any thread] queues the task and wakes the window's thread when no wake-up is pending. False
  // when no thread will run it: the object has no window, or the window went with its thread.
  bool post(std::function<void()> task);
  // Runs the queued tasks; called by the window procedure on the window's thread.
  void run();
  // [any thread] drops queued tasks unrun; from then on the window's procedure finds no object.
  // On the creating thread it destroys the window and the class at once. On another thread it
  // hands the window to the system's procedure and has its thread close it (the class then stays,
  // pointing at nothing of ours), or, when that thread has ended and its window with it,
  // unregisters the class.
  void destroy();

  HWND window() const { return m_window; }
  DWORD owner_thread() const { return m_owner_thread; }
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  ATOM m_class_atom = 0;
  HWND m_window = nullptr;
  std::vector<std::function<void()>> m_queue;
  std::mutex m_mutex;
  bool m_pending = false;
  DWORD m_owner_thread = ::GetCurrentThreadId();
};
