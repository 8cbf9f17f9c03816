// The single-thread form of the delivery context: a FIFO of functions under one mutex. The thread
// starts with the first use and ends at exit after the queue has run dry, so that a device released
// by the last queued function still sends its stop to a feeder that is alive.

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
  std::thread thread;

  // The thread holds its own reference: once detached it outlives the delivery object.
  static void start(const std::shared_ptr<adm_deliver_change_impl_t>& impl) {
    impl->thread = std::thread([impl] { impl->run(); });
  }

  // Joins the thread, or, on that thread itself (a delivered function ends the process or unloads
  // the library), only asks it to stop and detaches it.
  void shut_down() {
    const bool own = thread.get_id() == std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      leave_now = own;
    }
    wake.notify_all();
    if (!thread.joinable()) return;
    if (own)
      thread.detach();
    else
      thread.join();
  }

  ~adm_deliver_change_impl_t() {
    if (thread.joinable()) thread.detach();  // the thread's own last reference, released on it
  }

  void push(std::function<void()>&& fn) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(fn));
      ++queued;
    }
    wake.notify_one();
  }

  void push_after(std::chrono::milliseconds delay, std::function<void()>&& fn) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      timed.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
    }
    wake.notify_one();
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
    try {
      run_queue();
    } catch (const std::exception& e) {
      lgr_err(lgr_area_audio | lgr_area_exception, "adm_deliver_change_t, thread ended by an exception: %s", e.what());
    }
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
      if (queue.empty()) return;  // stop, and nothing left to run
      std::function<void()> fn = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      call(fn);
      fn = nullptr;  // what the function held is released here, on this thread
      lock.lock();
      ++done;
      settled.notify_all();
      if (leave_now) return;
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

adm_deliver_change_t::adm_deliver_change_t() : m_impl(std::make_shared<adm_deliver_change_impl_t>()) {
  adm_deliver_change_impl_t::start(m_impl);
}

adm_deliver_change_t::~adm_deliver_change_t() { m_impl->shut_down(); }

void adm_deliver_change_t::dispatch(const std::function<void()>& fn) {
  std::function<void()> copy = fn;
  m_impl->push(std::move(copy));
}

void adm_deliver_change_t::dispatch(std::function<void()>&& fn) { m_impl->push(std::move(fn)); }

void adm_deliver_change_t::dispatch_after(std::chrono::milliseconds delay, std::function<void()>&& fn) {
  m_impl->push_after(delay, std::move(fn));
}

bool adm_deliver_change_t::on_delivery_thread() const { return std::this_thread::get_id() == m_impl->thread.get_id(); }

void adm_deliver_change_t::drain() {
  if (on_delivery_thread()) return;
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  const uint64_t target = m_impl->queued;
  m_impl->settled.wait(lock, [&] { return m_impl->done >= target; });
}

ADC_NAMESPACE_END
