// Task queues: serial queues (one thread) and global queues (two threads per class).
#include "stand-in/as_api/dispatch.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stand-in/as_api/mach_time.h"
#include "stand-in/as_api/standin_clock_state.h"
#include "stand-in/as_api/standin_hooks.h"

struct dispatch_queue_attr_s {
  qos_class_t qos;
};

// One mutex, m, guards the task lists, busy and stop. Producers add to tasks or delayed, and the
// workers in threads run work() until stop is set and tasks is empty.
struct dispatch_queue_s {
  std::string label;
  std::mutex m;
  std::condition_variable cv;       // work or a clock change for the workers
  std::condition_variable idle_cv;  // a task finished
  std::deque<dispatch_block_t> tasks;
  // Keyed by due time on the mach_absolute_time scale. A multimap, because several tasks may share
  // one due time; those keep the order in which they were added.
  std::multimap<uint64_t, dispatch_block_t> delayed;
  int busy = 0;
  bool stop = false;
  std::vector<std::thread> threads;

  // Moves the delayed tasks that are due onto the task list. Under m.
  void promote_due() {
    const uint64_t now = mach_absolute_time();
    // At now = 100, entries due at 90 and 100 move over in that order, while one due at 120 stays.
    while (!delayed.empty() && delayed.begin()->first <= now) {
      tasks.push_back(std::move(delayed.begin()->second));
      delayed.erase(delayed.begin());
    }
  }
  // Call under m. Delayed tasks that are not yet due do not count as work, so a queue with only
  // future tasks is idle.
  bool idle() {
    promote_due();
    return tasks.empty() && busy == 0;
  }
  void work();
};

namespace {

void start(dispatch_queue_s* q, int n) {
  for (int i = 0; i < n; ++i) q->threads.emplace_back([q] { q->work(); });
}

dispatch_queue_s* make_global(const char* label) {
  auto* q = new dispatch_queue_s;
  q->label = label;
  start(q, 2);
  return q;
}

struct registry_t {
  std::mutex m;
  std::set<dispatch_queue_s*> queues;
  dispatch_queue_s* global_default = make_global("tq.global.def");
  dispatch_queue_s* global_ui = make_global("tq.global.ui");
  // The global queues are built by the member initialisers before this body runs. make_global must
  // not call reg(), which is still constructing its static at that point.
  registry_t() { queues = {global_default, global_ui}; }
};
// Never destroyed: global queues live as long as the process.
registry_t& reg() {
  static auto* r = new registry_t;
  return *r;
}

}  // namespace

void dispatch_queue_s::work() {
  // Linux limits thread names to 15 characters plus the NUL and rejects longer ones, hence the
  // cut.
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
  std::unique_lock lock(m);
  for (;;) {
    promote_due();
    if (!tasks.empty()) {
      dispatch_block_t t = std::move(tasks.front());
      tasks.pop_front();
      // busy is raised before the lock is dropped, so idle() cannot see an empty list and report
      // idle while the task is running.
      ++busy;
      lock.unlock();
      try {
        if (t) t();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "task queue %s: task threw: %s\n", label.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "task queue %s: task threw\n", label.c_str());
      }
      // Destroys the task's captures outside the lock, as their destructors may post to this
      // queue, and before busy drops, so a drain also waits for them.
      t = nullptr;
      lock.lock();
      --busy;
      idle_cv.notify_all();
      continue;
    }
    // Reached only when tasks is empty, so work queued before a release still runs.
    if (stop) return;
    // Sleeps until the earliest due time, taking clock units as nanoseconds. When the manual flag
    // is set no timeout is used, and the worker relies on a notify such as the one from
    // tq_clock_changed.
    if (!delayed.empty() && !standin::g_clock_manual.load(std::memory_order_acquire)) {
      const uint64_t now = mach_absolute_time();
      const uint64_t due = delayed.begin()->first;
      cv.wait_for(lock, std::chrono::nanoseconds(due > now ? due - now : 0));
    } else {
      cv.wait(lock);
    }
  }
}

void standin::tq_clock_changed() {
  std::lock_guard rl(reg().m);
  for (auto* q : reg().queues) {
    // Taking the queue's lock means a worker is either already waiting or has yet to read the
    // clock, so the wake-up cannot be lost. The order is registry lock first, then queue lock, as
    // in drain.
    std::lock_guard l(q->m);
    q->cv.notify_all();
  }
}

dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t, qos_class_t qos, int) {
  static const dispatch_queue_attr_s def{QOS_CLASS_DEFAULT};
  static const dispatch_queue_attr_s ui{QOS_CLASS_USER_INTERACTIVE};
  // The attributes are static objects, so callers do not free them. Every class other than
  // user-interactive maps to the default one.
  return qos == QOS_CLASS_USER_INTERACTIVE ? &ui : &def;
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t) {
  auto* q = new dispatch_queue_s;
  q->label = label ? label : "tq";
  {
    std::lock_guard rl(reg().m);
    reg().queues.insert(q);
  }
  start(q, 1);
  return q;
}

dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long) {
  return identifier == long(QOS_CLASS_USER_INTERACTIVE) ? reg().global_ui : reg().global_default;
}

void dispatch_async(dispatch_queue_t q, dispatch_block_t block) {
  if (!q) return;
  std::lock_guard l(q->m);
  q->tasks.push_back(std::move(block));
  q->cv.notify_one();
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t q, dispatch_block_t block) {
  if (!q) return;
  std::lock_guard l(q->m);
  q->delayed.emplace(when, std::move(block));
  // The new task may be due before the one the workers are sleeping for, so they must wake and
  // work out their timeout again.
  q->cv.notify_all();
}

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
  const uint64_t base = when == DISPATCH_TIME_NOW ? mach_absolute_time() : when;
  // Clamps at zero instead of wrapping: base 1000 with delta -400 gives 600, and with -1500 gives
  // 0.
  if (delta < 0) return uint64_t(-delta) > base ? 0 : base - uint64_t(-delta);
  return base + uint64_t(delta);
}

void dispatch_release(dispatch_queue_t q) {
  if (!q) return;
  {
    std::lock_guard rl(reg().m);
    if (q == reg().global_default || q == reg().global_ui) return;  // global queues are not released
    // Leaves the registry before the teardown, so drain and tq_clock_changed can no longer reach
    // the queue.
    reg().queues.erase(q);
  }
  std::multimap<uint64_t, dispatch_block_t> cancelled;
  {
    std::lock_guard l(q->m);
    q->stop = true;
    // Delayed tasks still in the map are dropped, not run. Swapping them out lets their captures
    // be destroyed after the lock is released.
    cancelled.swap(q->delayed);
    q->cv.notify_all();
  }
  cancelled.clear();
  for (auto& t : q->threads) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  delete q;
}

namespace {
// Waits until every queue is idle at once, or until `deadline` (when there is one) has passed.
bool drain(const std::chrono::steady_clock::time_point* deadline) {
  // Held for the whole drain, so dispatch_release cannot remove and delete a queue during the
  // walk.
  std::lock_guard rl(reg().m);
  for (bool again = true; again;) {
    again = false;
    for (auto* q : reg().queues) {
      std::unique_lock l(q->m);
      if (q->idle()) continue;
      // A task may have posted to a queue already passed in this round, so one clean pass over all
      // queues is needed before returning.
      again = true;
      // idle() may just have promoted delayed tasks on this thread, and the sleeping workers have
      // to be told.
      q->cv.notify_all();
      if (!deadline) q->idle_cv.wait(l, [q] { return q->idle(); });
      else if (!q->idle_cv.wait_until(l, *deadline, [q] { return q->idle(); })) return false;
    }
  }
  return true;
}
}  // namespace

extern "C" void tq_drain() { drain(nullptr); }

extern "C" bool tq_drain_within(uint64_t timeout_ms) {
  // One deadline covers all queues and passes together; the timeout does not start afresh for each
  // queue.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  return drain(&deadline);
}
