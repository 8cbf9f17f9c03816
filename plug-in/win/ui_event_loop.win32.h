#pragma once
// The UI event loop: a hidden message-only window on the GUI thread that runs posted functions one
// at a time, in posting order, when that thread dispatches its messages. At most one WM_USER is
// outstanding: it stands for every function queued until the queue is found empty, so a function
// posted while the queue runs is run in the same pass. The loop is made by the first use of
// ui_event_loop() (on the GUI thread) and lives while what that returned is held (the embedded
// windows' parents hold it): the last release, on the GUI thread when the editor's windows go,
// destroys its window and its class, and the next use makes a new loop. Queued functions still
// waiting then are dropped unrun.
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace evl {

class access_base_it {
 public:
  virtual ~access_base_it() = default;
  // Whether the caller runs on the thread that owns the loop's window.
  virtual bool is_loop_thread() = 0;
  // [any thread] queue a function for the loop's thread.
  virtual void post(std::function<void()>&& function) = 0;
  virtual void post(std::function<void()> const& function) = 0;
};

class ui_event_loop_impl_t;

class hwnd_evl_access_t final : public access_base_it {
 public:
  explicit hwnd_evl_access_t(ui_event_loop_impl_t* owner) : loop(owner) {}
  bool is_loop_thread() override;
  void post(std::function<void()>&& function) override;
  void post(std::function<void()> const& function) override;

  ui_event_loop_impl_t* loop;
};

class ui_event_loop_impl_t {
 public:
  // On the thread that is to run the functions. A class or window that cannot be made is logged;
  // posted functions are then queued and never run.
  ui_event_loop_impl_t();
  ~ui_event_loop_impl_t();
  ui_event_loop_impl_t(const ui_event_loop_impl_t&) = delete;
  ui_event_loop_impl_t& operator=(const ui_event_loop_impl_t&) = delete;

  // [any thread]
  void post(std::function<void()> function);
  bool is_loop_thread() const;
  // [loop thread] runs the queue until it is empty; called for the window's WM_USER.
  void run_queue();

  ATOM class_atom = 0;
  HWND window = nullptr;
  std::weak_ptr<ui_event_loop_impl_t> self;  // kept alive by the window procedure while its queue runs
  std::shared_ptr<hwnd_evl_access_t> access;
  // Guarded by `mutex`, as is `pending`: a WM_USER is posted and not yet handled.
  std::deque<std::function<void()>> queue;
  bool pending = false;
  std::mutex mutex;
};

// The process-wide loop's access object, which keeps the loop; the loop is made when none is held.
std::shared_ptr<access_base_it> ui_event_loop();

}  // namespace evl
