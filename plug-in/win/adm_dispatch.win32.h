#pragma once
// adm_dispatch_t: a worker thread "adm.dispatch_t", started by the first post, that runs posted
// functions in posting order with COM initialised as a single-threaded apartment. Its owner posts
// from system notification callbacks and device threads that must not block; the functions run
// off those threads. The worker holds no lock while it runs a function, so a function may post
// again. An exception that leaves a function is logged; the rest of its batch runs.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class adm_dispatch_t {
 public:
  adm_dispatch_t() = default;
  adm_dispatch_t(const adm_dispatch_t&) = delete;
  adm_dispatch_t& operator=(const adm_dispatch_t&) = delete;
  // Stops the worker and joins it; what is still queued is destroyed without running. Run on the
  // worker itself (its last function released the owner) it only sets stopping, and the worker is
  // detached.
  ~adm_dispatch_t();

  // [any thread] Appends `fn` and wakes the worker; the first post starts it. A failed start throws
  // std::system_error to the poster. Functions posted once the destructor began never run.
  void post(std::function<void()> fn);

 private:
  // Shared with the worker, so that a detached worker never touches a destroyed object.
  struct state_t {
    std::deque<std::function<void()>> queue;
    std::condition_variable condition;
    std::mutex mutex;  // guards queue and stopping
    bool stopping = false;
  };
  static void run(const std::shared_ptr<state_t>& state);

  std::shared_ptr<state_t> m_state = std::make_shared<state_t>();
  bool m_started = false;  // under m_state->mutex
  std::thread m_thread;
};
