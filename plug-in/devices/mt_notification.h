#pragma once
// mt_notification_tt<T>: a subscriber list that notifications may walk while other threads
// subscribe and unsubscribe.
//
// - notify runs on the calling thread and calls the subscribers one after another, in
//   subscription order, on a copy of the list: a subscriber added meanwhile is not called by a
//   notification already running.
// - unsubscribe returns only when no notification of that subscription runs on another thread.
//   Called from inside a notification of the same subscription on the same thread, it marks the
//   subscription and returns at once (waiting would wait for itself); a notification of it that
//   runs at that moment on another thread may then still be finishing.
// - The list lock is never held while a subscription's mutex is taken or a subscriber is called,
//   so subscribers may subscribe, unsubscribe and notify from inside their notifications.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

template <typename T>
class mt_notification_tt {
 public:
  struct subscriber_t {
    explicit subscriber_t(T item_) : item(item_) {}
    T item;
    int busy = 0;  // notifications of this subscription running now
    bool unsubscribed = false;
    std::condition_variable cv;  // signalled when busy drops
    std::mutex mutex;            // guards busy and unsubscribed
  };

  // Appends a subscription; the same item may be added twice.
  void subscribe(T item) {
    auto sub = std::make_shared<subscriber_t>(item);
    std::unique_lock lock(m_mutex);
    m_subscribers.push_back(std::move(sub));
  }

  // Removes the first subscription of `item`; false when there is none.
  bool unsubscribe(T item) {
    std::shared_ptr<subscriber_t> sub;
    {
      std::shared_lock lock(m_mutex);
      auto it = std::find_if(m_subscribers.begin(), m_subscribers.end(),
                             [&](const std::shared_ptr<subscriber_t>& s) { return s->item == item; });
      if (it == m_subscribers.end()) return false;
      sub = *it;
    }
    {
      std::unique_lock lock(sub->mutex);
      sub->unsubscribed = true;
      if (!callers().count(sub)) sub->cv.wait(lock, [&] { return sub->busy == 0; });
    }
    std::unique_lock lock(m_mutex);
    auto it = std::find(m_subscribers.begin(), m_subscribers.end(), sub);
    if (it != m_subscribers.end()) m_subscribers.erase(it);
    return true;
  }

  // Calls f(item) for every subscription that is not unsubscribed. An exception of f leaves
  // notify after the subscription's busy count is restored; later subscribers are not called.
  template <typename F>
  void notify(F&& f) {
    std::vector<std::shared_ptr<subscriber_t>> copy;
    {
      std::shared_lock lock(m_mutex);
      copy = m_subscribers;
    }
    for (const auto& sub : copy) {
      {
        std::lock_guard lock(sub->mutex);
        if (sub->unsubscribed) continue;
        ++sub->busy;
      }
      running_t running(sub);
      f(sub->item);
    }
  }

  bool empty() const {
    std::shared_lock lock(m_mutex);
    return m_subscribers.empty();
  }

 private:
  // The subscriptions whose notification runs on this thread. A multiset, so that a notification
  // nested in another of the same subscription leaves the outer one registered.
  static std::multiset<std::shared_ptr<subscriber_t>>& callers() {
    static thread_local std::multiset<std::shared_ptr<subscriber_t>> set;
    return set;
  }

  // One running notification: registered in callers() for its lifetime; its end lowers busy and
  // wakes the waiters, also when the subscriber throws.
  struct running_t {
    explicit running_t(const std::shared_ptr<subscriber_t>& s) : sub(s), pos(callers().insert(s)) {}
    ~running_t() {
      callers().erase(pos);
      std::lock_guard lock(sub->mutex);
      --sub->busy;
      sub->cv.notify_all();
    }
    running_t(const running_t&) = delete;
    running_t& operator=(const running_t&) = delete;
    const std::shared_ptr<subscriber_t>& sub;
    typename std::multiset<std::shared_ptr<subscriber_t>>::iterator pos;
  };

  std::vector<std::shared_ptr<subscriber_t>> m_subscribers;
  mutable std::shared_mutex m_mutex;
};
