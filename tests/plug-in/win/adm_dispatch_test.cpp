// The dispatch worker: started by the first post, one batch in posting order, queued functions
// dropped at destruction, a throwing function costs nothing but itself, destruction on the worker.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "plug-in/win/adm_dispatch.win32.h"
#include "tests/plug-in/win/thread_names.h"

TEST(adm_dispatch, worker_starts_with_the_first_post) {
  const int before = count_named("adm.dispatch_t");
  adm_dispatch_t dispatch;
  EXPECT_EQ(count_named("adm.dispatch_t"), before);
  std::promise<void> ran;
  dispatch.post([&] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_EQ(count_named("adm.dispatch_t"), before + 1);
}

// The three posts queue up while the worker runs the first function; the worker then takes them
// as one batch. The first of them ends the dispatch (on the worker, which only marks it stopping):
// what is queued then is dropped, so the other two run only because they left the queue with it.
TEST(adm_dispatch, posts_before_the_worker_wakes_run_in_one_batch_in_order) {
  auto dispatch = std::make_unique<adm_dispatch_t>();
  std::mutex gate;
  std::unique_lock hold(gate);
  std::promise<void> first_running;
  dispatch->post([&] {
    first_running.set_value();
    std::lock_guard wait(gate);  // the three posts below queue up meanwhile
  });
  first_running.get_future().wait();
  // Owned by the functions too: the worker, detached by the end of the dispatch, outlives the wait.
  struct seen_t {
    std::vector<int> order;
    std::promise<void> done;
  };
  auto seen = std::make_shared<seen_t>();
  auto done = seen->done.get_future();
  for (int i = 1; i <= 3; ++i)
    dispatch->post([&dispatch, seen, i] {
      seen->order.push_back(i);
      if (i == 1) dispatch.reset();
      if (i == 3) seen->done.set_value();
    });
  hold.unlock();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(seen->order, (std::vector<int>{1, 2, 3}));
}

TEST(adm_dispatch, destruction_joins_without_running_what_is_queued) {
  std::atomic<int> ran{0};
  auto dispatch = std::make_unique<adm_dispatch_t>();
  std::promise<void> running;
  std::promise<void> release;
  auto release_future = release.get_future().share();
  dispatch->post([&] {
    running.set_value();
    release_future.wait();
  });
  running.get_future().wait();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  for (int i = 0; i < 3; ++i) dispatch->post([&ran, token] { ++ran; });
  token.reset();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
  });
  dispatch.reset();  // waits for the running function, then drops the three
  releaser.join();
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(watch.expired());  // the queued functions were destroyed
}

TEST(adm_dispatch, a_throwing_function_leaves_the_rest_of_its_batch_running) {
  adm_dispatch_t dispatch;
  std::promise<void> done;
  dispatch.post([] { throw std::runtime_error("posted function fails"); });
  dispatch.post([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(adm_dispatch, destroyed_by_its_own_last_function) {
  auto* dispatch = new adm_dispatch_t;
  std::promise<void> done;
  dispatch->post([&] {
    delete dispatch;  // the worker cannot join itself: it is detached
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(adm_dispatch, functions_run_in_a_single_threaded_apartment) {
  adm_dispatch_t dispatch;
  std::promise<HRESULT> result;
  dispatch.post([&] {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) ::CoUninitialize();
    result.set_value(hr);
  });
  EXPECT_EQ(result.get_future().get(), RPC_E_CHANGED_MODE);
}
