// The single-thread form of the delivery context: a FIFO of functions under one mutex. The thread
// starts with the first dispatch and ends when the client's last user retires it, after the queue
// has run dry, so that a device released by the last queued function still sends its stop to a
// feeder that is alive. A retired context is replaced by a new one at the next dispatch.

#include "plug-in/feeder_client/adc.deliver_change.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "plug-in/feeder_client/adc.namespace.h"
#include "shared/lgr.h"
#include "shared/threading_utils.h"

ADC_NAMESPACE_BEGIN

namespace {
thread_local bool t_on_delivery_thread = false;
}  // namespace

class adm_deliver_change_impl_t {
 public:
  std::mutex mutex;
  std::condition_variable wake;     // a function was queued, or stop
  std::condition_variable settled;  // `done` moved
  std::deque<std::function<void()>> queue;
  // Functions waiting for their time, in the order they become due.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timed;
  uint64_t queued = 0;  // functions ever queued
  uint64_t done = 0;    // functions ever finished
  bool stop = false;
  bool leave_now = false;  // stopped from the thread itself: nothing more runs
  bool ended = false;      // the thread left its loop: what is pushed now would never run
  std::thread thread;

  // The thread holds its own reference: once detached it outlives the delivery object.
  static void start(const std::shared_ptr<adm_deliver_change_impl_t>& impl) {
    impl->thread = std::thread([impl] { impl->run(); });
  }

  // Stops the thread once its queue is dry (dropping what waits for its time) and joins it, or,
  // on that thread itself, lets it end by itself and detaches it.
  void retire() {
    const bool own = thread.get_id() == std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      timed.clear();
    }
    wake.notify_all();
    end_thread(own);
  }

  // At exit or at the library's unload. A thread parked with nothing queued is left as it is:
  // waking it to join it would, at an unload, make it wait for the loader lock that the unloading
  // thread holds, and the join would never return. Any other thread runs its queue dry and is
  // joined, or, on that thread itself (a delivered function ends the process or unloads the
  // library), is only asked to stop and detached.
  void shut_down_at_exit() {
    const bool own = thread.get_id() == std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!own && queue.empty() && timed.empty() && done == queued) {
        thread.detach();  // parked for good; its own reference keeps this object
        return;
      }
      stop = true;
      leave_now = own;
    }
    wake.notify_all();
    end_thread(own);
  }

  void end_thread(bool own) {
    if (!thread.joinable()) return;
    if (own)
      thread.detach();
    else
      thread.join();
  }

  ~adm_deliver_change_impl_t() {
    if (thread.joinable()) thread.detach();  // the thread's own last reference, released on it
  }

  // False, with `fn` untouched, once the thread has ended.
  bool push(std::function<void()>& fn) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (ended) return false;
      queue.push_back(std::move(fn));
      ++queued;
    }
    wake.notify_one();
    return true;
  }

  bool push_after(std::chrono::milliseconds delay, std::function<void()>& fn) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (ended) return false;
      timed.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
    }
    wake.notify_one();
    return true;
  }

  bool has_ended() {
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
  }

  // Moves what has become due into the queue. Under the mutex.
  void release_due() {
    const auto now = std::chrono::steady_clock::now();
    while (!timed.empty() && timed.begin()->first <= now) {
      queue.push_back(std::move(timed.begin()->second));
      timed.erase(timed.begin());
      ++queued;
    }
  }

  void run() {
    t_on_delivery_thread = true;
    try {
      run_queue();
    } catch (const std::exception& e) {
      lgr_err(lgr_area_audio | lgr_area_exception, "adm_deliver_change_t, thread ended by an exception: %s", e.what());
    }
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    settled.notify_all();
  }

  void run_queue() {
    shared::set_thread_name("adm_deliver_change_t");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      for (;;) {
        release_due();
        if (stop || !queue.empty()) break;
        if (timed.empty())
          wake.wait(lock);
        else
          wake.wait_until(lock, timed.begin()->first);
      }
      if (queue.empty()) {  // stop, and nothing left to run
        ended = true;
        return;
      }
      std::function<void()> fn = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      call(fn);
      fn = nullptr;  // what the function held is released here, on this thread
      lock.lock();
      ++done;
      settled.notify_all();
      if (leave_now) {
        ended = true;
        return;
      }
    }
  }

  static void call(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      lgr_err(lgr_area_audio | lgr_area_exception, "adm_deliver_change_t, exception in a delivered function: %s",
              e.what());
    } catch (...) {
      lgr_err(lgr_area_audio | lgr_area_exception, "adm_deliver_change_t, unknown exception in a delivered function");
    }
  }
};

adm_deliver_change_t& adm_deliver_change_t::instance() {
  static adm_deliver_change_t deliver;
  return deliver;
}

adm_deliver_change_t::adm_deliver_change_t() = default;

adm_deliver_change_t::~adm_deliver_change_t() {
  std::shared_ptr<adm_deliver_change_impl_t> impl;
  {
    std::lock_guard<std::mutex> lock(m_life);
    impl = std::move(m_impl);
  }
  if (impl) impl->shut_down_at_exit();
}

std::shared_ptr<adm_deliver_change_impl_t> adm_deliver_change_t::running() {
  std::lock_guard<std::mutex> lock(m_life);
  if (!m_impl || m_impl->has_ended()) {
    auto impl = std::make_shared<adm_deliver_change_impl_t>();
    adm_deliver_change_impl_t::start(impl);  // std::system_error reaches the dispatcher
    m_impl = std::move(impl);
  }
  return m_impl;
}

void adm_deliver_change_t::dispatch(const std::function<void()>& fn) {
  std::function<void()> copy = fn;
  dispatch(std::move(copy));
}

// A context that ended between the look-up and the push takes nothing: the next one does.
void adm_deliver_change_t::dispatch(std::function<void()>&& fn) {
  while (!running()->push(fn)) {
  }
}

void adm_deliver_change_t::dispatch_after(std::chrono::milliseconds delay, std::function<void()>&& fn) {
  while (!running()->push_after(delay, fn)) {
  }
}

bool adm_deliver_change_t::on_delivery_thread() const { return t_on_delivery_thread; }

void adm_deliver_change_t::drain() {
  if (on_delivery_thread()) return;
  std::shared_ptr<adm_deliver_change_impl_t> impl;
  {
    std::lock_guard<std::mutex> lock(m_life);
    impl = m_impl;
  }
  if (!impl) return;
  std::unique_lock<std::mutex> lock(impl->mutex);
  const uint64_t target = impl->queued;
  impl->settled.wait(lock, [&] { return impl->done >= target || impl->ended; });
}

void adm_deliver_change_t::retire() {
  // On the delivery thread a retire that another thread runs meanwhile, which joins this thread,
  // is left to end it.
  std::unique_lock<std::mutex> one_at_a_time(m_retire, std::defer_lock);
  if (!on_delivery_thread())
    one_at_a_time.lock();
  else if (!one_at_a_time.try_lock())
    return;
  std::shared_ptr<adm_deliver_change_impl_t> impl;
  {
    std::lock_guard<std::mutex> lock(m_life);
    impl = m_impl;
  }
  if (!impl) return;
  impl->retire();
  std::lock_guard<std::mutex> lock(m_life);
  if (m_impl == impl && impl->has_ended()) m_impl.reset();
}

ADC_NAMESPACE_END
