// The Windows form of the real-time request: the multimedia-class join, once per thread.

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/threading_utils.h"
#include "shared/threading_utils.win32.h"

namespace {
std::mutex g_mutex;
std::vector<DWORD> g_joins;  // the thread of every join
HANDLE __stdcall count_join(const wchar_t* task, unsigned long* index) {
  EXPECT_EQ(std::wstring(task), L"Pro Audio");
  std::lock_guard lock(g_mutex);
  g_joins.push_back(::GetCurrentThreadId());
  *index = 1;
  return nullptr;  // refused: the thread keeps its priority, nothing to revert
}
}  // namespace

TEST(raise_thread_priority, joins_the_pro_audio_task_once_per_thread) {
  shared::set_mmcss_join_for_tests(&count_join);
  DWORD first = 0, second = 0;
  std::thread a([&] {
    first = ::GetCurrentThreadId();
    shared::raise_thread_priority(0.01, 0.005, 0.01);
    shared::raise_thread_priority(0.01, 0.005, 0.01);  // changes nothing
  });
  a.join();
  std::thread b([&] {
    second = ::GetCurrentThreadId();
    shared::raise_thread_priority(0.01, 0.005, 0.01);
  });
  b.join();
  shared::set_mmcss_join_for_tests(nullptr);
  std::lock_guard lock(g_mutex);
  EXPECT_EQ(g_joins, (std::vector<DWORD>{first, second}));
}

TEST(raise_thread_priority, the_system_join_leaves_the_thread_running) {
  std::thread t([] {
    shared::raise_thread_priority(0.01, 0.005, 0.01);
    shared::raise_thread_priority(0.01, 0.005, 0.01);
  });
  t.join();  // the thread-exit revert ran without fault
  SUCCEED();
}
