// The subscriber list under concurrent notify, subscribe and unsubscribe (run under tsan too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "plug-in/devices/mt_notification.h"

namespace {

struct item_t {
  std::atomic<int> calls{0};
};

using list_t = mt_notification_tt<item_t*>;

// A one-shot latch with a generous wait, for handing control between threads.
struct latch_t {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
  void open() {
    std::lock_guard l(m);
    set = true;
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(60), [&] { return set; });
  }
  bool is_open() {
    std::lock_guard l(m);
    return set;
  }
};

TEST(mt_notification, calls_in_subscription_order_and_skips_the_unsubscribed) {
  list_t list;
  item_t a, b, c;
  list.subscribe(&a);
  list.subscribe(&b);
  list.subscribe(&c);
  list.subscribe(&a);  // no duplicate check
  std::vector<item_t*> order;
  list.notify([&](item_t* i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<item_t*>{&a, &b, &c, &a}));

  EXPECT_TRUE(list.unsubscribe(&a));  // the first of the two
  EXPECT_TRUE(list.unsubscribe(&b));
  EXPECT_FALSE(list.unsubscribe(&b));
  order.clear();
  list.notify([&](item_t* i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<item_t*>{&c, &a}));
  EXPECT_TRUE(list.unsubscribe(&a));
  EXPECT_TRUE(list.unsubscribe(&c));
  EXPECT_TRUE(list.empty());
}

TEST(mt_notification, a_subscriber_unsubscribes_itself_inside_its_notification) {
  list_t list;
  item_t self, other;
  list.subscribe(&self);
  list.subscribe(&other);
  bool removed = false;
  std::thread t([&] {
    list.notify([&](item_t* i) {
      ++i->calls;
      if (i == &self) removed = list.unsubscribe(&self);  // must not wait for itself
    });
  });
  t.join();
  EXPECT_TRUE(removed);
  EXPECT_EQ(other.calls, 1) << "the rest of the notification still runs";
  list.notify([](item_t* i) { ++i->calls; });
  EXPECT_EQ(self.calls, 1) << "no later notification";
  EXPECT_EQ(other.calls, 2);
}

TEST(mt_notification, unsubscribe_from_another_thread_waits_for_a_running_notification) {
  list_t list;
  item_t item;
  list.subscribe(&item);
  latch_t entered, may_return;
  std::atomic<bool> returned{false}, unsubscribed{false};
  std::thread notifier([&] {
    list.notify([&](item_t*) {
      entered.open();
      may_return.wait();
      returned = true;
    });
  });
  ASSERT_TRUE(entered.wait());
  std::thread remover([&] {
    EXPECT_TRUE(list.unsubscribe(&item));
    EXPECT_TRUE(returned.load()) << "unsubscribe returned while the notification ran";
    unsubscribed = true;
  });
  // The remover is blocked until the notification returns; give it time to get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(unsubscribed.load());
  may_return.open();
  remover.join();
  notifier.join();
  EXPECT_TRUE(unsubscribed.load());
  EXPECT_TRUE(list.empty());
}

TEST(mt_notification, a_throwing_subscriber_restores_busy) {
  list_t list;
  item_t item;
  list.subscribe(&item);
  EXPECT_THROW(list.notify([](item_t*) { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_TRUE(list.unsubscribe(&item)) << "would hang if busy stayed raised";
}

TEST(mt_notification, nested_notification_of_the_same_subscription) {
  list_t list;
  item_t item;
  list.subscribe(&item);
  int depth = 0;
  bool removed = false;
  list.notify([&](item_t*) {
    if (depth++ == 0) {
      list.notify([](item_t*) {});
      removed = list.unsubscribe(&item);  // still inside the outer notification: must not wait
    }
  });
  EXPECT_TRUE(removed);
}

// Seeded stress: notifiers walk the list while other threads subscribe and unsubscribe. After an
// unsubscribe returns, no notification of that item may still be inside the subscriber.
TEST(mt_notification, stress_no_call_after_unsubscribe_returns) {
  list_t list;
  constexpr int kItems = 16;
  struct tracked_t : item_t {
    std::atomic<int> inside{0};
    std::atomic<bool> gone{false};
  };
  std::vector<tracked_t> items(kItems);
  std::atomic<bool> stop{false};
  std::atomic<int> violations{0};
  auto notifier = [&] {
    while (!stop) list.notify([&](item_t* i) {
      auto* t = static_cast<tracked_t*>(i);
      ++t->inside;
      if (t->gone) ++violations;
      --t->inside;
    });
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back(notifier);
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 rng(1234 + w);
      for (int round = 0; round < 2000; ++round) {
        tracked_t& t = items[(rng() % (kItems / 2)) * 2 + w];  // each worker owns half the items
        t.gone = false;
        list.subscribe(&t);
        if (rng() % 2) std::this_thread::yield();
        ASSERT_TRUE(list.unsubscribe(&t));
        t.gone = true;
        if (t.inside != 0) ++violations;
      }
    });
  }
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  stop = true;
  threads[0].join();
  threads[1].join();
  EXPECT_EQ(violations, 0);
  EXPECT_TRUE(list.empty());
}

}  // namespace
