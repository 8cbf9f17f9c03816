#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/adm_message_window.win32.h"
#include "shared/co_initialize_guard.win32.h"
#include "shared/timer_threaded.win32.h"
#include "shared/wide_to_ascii.win32.h"
#include "tests/log_capture.h"

using namespace std::chrono_literals;

namespace {
// Dispatches the calling thread's queued messages one by one; the number of WM_USER among them.
int pump(bool only_one = false) {
  int user = 0;
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_USER) ++user;
    ::DispatchMessageW(&msg);
    if (only_one && msg.message == WM_USER) break;
  }
  return user;
}
}  // namespace

TEST(win_window, tasks_posted_from_another_thread_make_one_message_and_run_in_order) {
  adm_message_window_t window;
  ASSERT_NE(window.window(), nullptr);
  std::vector<int> order;
  std::thread poster([&] {
    for (int i = 1; i <= 3; ++i) window.post([&order, i] { order.push_back(i); });
  });
  poster.join();
  EXPECT_EQ(pump(), 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(win_window, a_task_posted_by_a_task_runs_in_a_later_batch_and_a_throw_spares_the_batch) {
  log_capture_t log;
  adm_message_window_t window;
  std::vector<std::string> order;
  window.post([&] {
    order.push_back("first");
    window.post([&] { order.push_back("posted by first"); });
  });
  window.post([] { throw std::runtime_error("boom"); });
  window.post([&] { order.push_back("after the throw"); });
  EXPECT_EQ(pump(true), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "after the throw"}));
  EXPECT_EQ(pump(), 1);
  EXPECT_EQ(order.back(), "posted by first");
  EXPECT_EQ(log.count("adm_message_window_t::run, a task threw: boom"), 1);
}

TEST(win_window, destroying_drops_queued_tasks_unrun) {
  auto token = std::make_shared<int>(0);
  bool ran = false;
  {
    adm_message_window_t window;
    window.post([token, &ran] { ran = true; });
    window.post([token, &ran] { ran = true; });
    EXPECT_EQ(token.use_count(), 3);
    window.destroy();
    EXPECT_EQ(token.use_count(), 1);
  }
  pump();
  EXPECT_FALSE(ran);
}

TEST(win_window, every_window_has_a_class_of_its_own) {
  adm_message_window_t a, b;
  for (adm_message_window_t* w : {&a, &b}) {
    wchar_t name[128] = {};
    ASSERT_GT(::GetClassNameW(w->window(), name, 128), 0);
    const std::wstring prefix = L"vl_adm_message_cls_" + std::to_wstring(reinterpret_cast<uintptr_t>(w)) + L".";
    EXPECT_EQ(std::wstring(name).substr(0, prefix.size()), prefix);
  }
}

// A window destroyed on another thread: a wake-up already queued finds no object, and the
// window's own thread ends the window when it next dispatches, with no procedure of ours left; a
// window whose thread has ended leaves no class behind, and the next object at that address
// registers again.
TEST(win_window, destroyed_on_another_thread_the_window_and_its_class_go_on_its_own_thread) {
  alignas(adm_message_window_t) unsigned char storage[sizeof(adm_message_window_t)];
  auto* window = new (storage) adm_message_window_t;
  const HWND hwnd = window->window();
  ASSERT_NE(hwnd, nullptr);
  const ATOM atom = static_cast<ATOM>(::GetClassLongPtrW(hwnd, GCW_ATOM));
  bool ran = false;
  EXPECT_TRUE(window->post([&] { ran = true; }));
  std::thread([&] { window->~adm_message_window_t(); }).join();
  std::memset(storage, 0xdd, sizeof storage);  // a procedure that still found the object would run garbage
  pump();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(::IsWindow(hwnd));
  // Its class may stay (a class goes only after its windows), but never with a procedure of ours.
  WNDCLASSW info{};
  if (::GetClassInfoW(::GetModuleHandleW(nullptr), reinterpret_cast<LPCWSTR>(uintptr_t(atom)), &info))
    EXPECT_NE(info.lpfnWndProc, &adm_message_window_t::window_proc);

  ATOM orphan = 0;
  std::thread([&] {
    window = new (storage) adm_message_window_t;  // its thread ends with the window still there
    orphan = static_cast<ATOM>(::GetClassLongPtrW(window->window(), GCW_ATOM));
  }).join();
  ASSERT_NE(orphan, 0);
  EXPECT_TRUE(::GetClassInfoW(::GetModuleHandleW(nullptr), reinterpret_cast<LPCWSTR>(uintptr_t(orphan)), &info));
  EXPECT_FALSE(window->post([] {}));  // no thread will run it
  window->~adm_message_window_t();
  EXPECT_FALSE(::GetClassInfoW(::GetModuleHandleW(nullptr), reinterpret_cast<LPCWSTR>(uintptr_t(orphan)), &info));
  window = new (storage) adm_message_window_t;
  EXPECT_NE(window->window(), nullptr);
  window->~adm_message_window_t();
}

// A timer is judged against the time it ran, measured here: a loaded machine delays ticks and
// loses some, but never makes a timer tick more often than its period. A timer that never ticks
// fails after 20 s, a thousand times its period.
namespace {
bool wait_until(const std::atomic<int>& n, int goal) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (n < goal && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return n >= goal;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

TEST(win_timer, a_twenty_ms_timer_never_ticks_faster_than_its_period) {
  std::atomic<int> ticks{0};
  timer_threaded_t timer;
  const auto t0 = std::chrono::steady_clock::now();
  timer.start([&] { ++ticks; }, 20, 20);
  ASSERT_TRUE(wait_until(ticks, 25));
  timer.stop();
  const double ran_ms = ms_since(t0);
  std::printf("20 ms timer: %d ticks in %.0f ms (%.1f a second)\n", ticks.load(), ran_ms, ticks * 1000.0 / ran_ms);
  // One tick of slack: the system timer's granularity may bring a tick forward by a millisecond.
  EXPECT_LE(ticks, static_cast<int>(ran_ms / 20.0) + 1);
}

TEST(win_timer, a_long_task_never_overlaps_and_skips_ticks) {
  std::atomic<int> runs{0}, inside{0}, overlaps{0};
  timer_threaded_t timer;
  const auto t0 = std::chrono::steady_clock::now();
  timer.start(
      [&] {
        if (++inside > 1) ++overlaps;
        std::this_thread::sleep_for(120ms);
        ++runs;
        --inside;
      },
      20, 20);
  ASSERT_TRUE(wait_until(runs, 3));
  timer.stop();
  const double ran_ms = ms_since(t0);
  std::printf("20 ms timer, 120 ms task: %d runs, %u ticks skipped in %.0f ms\n", runs.load(), timer.ticks_skipped(),
              ran_ms);
  EXPECT_EQ(overlaps, 0);
  EXPECT_LE(runs, static_cast<int>(ran_ms / 120.0) + 1);  // one after the other
  // Each run spans several ticks: at least one found it running and was skipped, not queued.
  EXPECT_GE(timer.ticks_skipped(), 1u);
  EXPECT_LE(runs + static_cast<int>(timer.ticks_skipped()), static_cast<int>(ran_ms / 20.0) + 1);
}

TEST(win_timer, stop_and_restart_wait_for_a_running_tick_and_a_throw_is_caught) {
  log_capture_t log;
  std::atomic<bool> entered{false}, finished{false};
  timer_threaded_t timer;
  auto slow = [&] {
    entered = true;
    std::this_thread::sleep_for(100ms);
    finished = true;
  };
  timer.start(slow, 1, 1000);
  while (!entered) std::this_thread::sleep_for(1ms);
  timer.stop();
  EXPECT_TRUE(finished);

  entered = finished = false;
  timer.start(slow, 1, 1000);
  while (!entered) std::this_thread::sleep_for(1ms);
  std::atomic<int> thrown{0};
  timer.start([&] { ++thrown; throw std::runtime_error("tick"); }, 1, 10);
  EXPECT_TRUE(finished);  // the old timer's tick had ended before the new timer began
  while (thrown < 3) std::this_thread::sleep_for(1ms);
  timer.stop();
  EXPECT_GE(log.count("timer_threaded_t, the task threw: tick"), 3);
}

TEST(win_misc, wide_to_ascii_and_the_com_guard) {
  const wchar_t* clsid = L"{2C3F1B1A-0D7E-4C47-9E5B-0123456789AB}";
  EXPECT_EQ(wide_to_ascii(clsid), "{2C3F1B1A-0D7E-4C47-9E5B-0123456789AB}");
  EXPECT_EQ(wide_to_ascii(L"\u00e9"), std::string("\x69"));
  EXPECT_EQ(wide_to_ascii(nullptr), "");
  std::thread([] {
    shared::co_initialize_guard_t outer;
    EXPECT_TRUE(outer.initialized());
    shared::co_initialize_guard_t inner;  // S_FALSE counts as success and is balanced too
    EXPECT_TRUE(inner.initialized());
  }).join();
}
