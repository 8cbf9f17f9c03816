#pragma once
// adm_deliver_change_t: the process-wide context on which the feeder client delivers device
// changes to its subscribers and releases the devices it dropped. One thread,
// "adm_deliver_change_t", runs the dispatched functions one after the other, in the order of
// dispatch. It is never a channel's reader thread, so the functions may issue blocking requests
// to the feeder and may release a device's last reference (whose clean-up waits for the feeder).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "plug-in/feeder_client/adc.namespace.h"

ADC_NAMESPACE_BEGIN

class adm_deliver_change_impl_t;

class adm_deliver_change_t {
 public:
  // Created on first use; its thread starts with the first dispatch after the start or after a
  // retire. At exit (or at the library's unload) a thread parked with nothing to do is left parked,
  // unjoined: waking it to join it would, under the loader lock, wait for that lock. A thread that
  // still has functions queued runs them, then ends, and is joined.
  static adm_deliver_change_t& instance();

  // [any thread, never under the loader lock] Runs what is queued (and what those functions queue
  // in turn), drops the functions still waiting for their time, and joins the thread; the next
  // dispatch starts a new one. Called when the last user of the feeder client goes, so that no
  // thread of the client outlives it. On the delivery thread itself it only asks the thread to end
  // once its queue is dry.
  void retire();

  // [any thread] Appends a copy of `fn` to the queue and returns. An exception that leaves `fn`
  // is logged and dropped; the next function runs.
  void dispatch(const std::function<void()>& fn);
  void dispatch(std::function<void()>&& fn);
  // [any thread] The same, but the function joins the queue only once `delay` has passed (its
  // place is then behind what was queued before that moment). At exit a function still waiting
  // for its time is dropped unrun.
  void dispatch_after(std::chrono::milliseconds delay, std::function<void()>&& fn);

  // Blocks until every function dispatched before the call has run. Called on the delivery
  // thread itself it returns at once (the caller is one of those functions).
  void drain();

  // True on the delivery thread.
  bool on_delivery_thread() const;

  adm_deliver_change_t(const adm_deliver_change_t&) = delete;
  adm_deliver_change_t& operator=(const adm_deliver_change_t&) = delete;
  ~adm_deliver_change_t();

 private:
  adm_deliver_change_t();
  // The running thread's context, started when none runs or the last one has ended.
  std::shared_ptr<adm_deliver_change_impl_t> running();

  std::mutex m_retire;                                 // one retire at a time: two would join one thread
  std::mutex m_life;                                   // guards m_impl
  std::shared_ptr<adm_deliver_change_impl_t> m_impl;  // empty before the first dispatch and after a retire
};

ADC_NAMESPACE_END
