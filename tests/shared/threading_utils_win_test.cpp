// The Windows form of the real-time request: the multimedia-class join, once per thread.

#include <gtest/gtest.h>
#include <windows.h>
#include <avrt.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared/threading_utils.h"
#include "shared/threading_utils.win32.h"

namespace {
std::mutex g_mutex;
std::vector<DWORD> g_joins;  // the thread of every join
std::vector<std::pair<DWORD, HANDLE>> g_reverts;  // the thread and handle of every leave
int g_system_reverted = 0;  // what the system's leave answered, last
HANDLE __stdcall count_join(const wchar_t* task, unsigned long* index) {
  EXPECT_EQ(std::wstring(task), L"Pro Audio");
  std::lock_guard lock(g_mutex);
  g_joins.push_back(::GetCurrentThreadId());
  *index = 1;
  return nullptr;  // refused: the thread keeps its priority, nothing to revert
}
int __stdcall record_revert(void* handle) {
  std::lock_guard lock(g_mutex);
  g_reverts.emplace_back(::GetCurrentThreadId(), handle);
  return g_system_reverted = ::AvRevertMmThreadCharacteristics(handle);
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

// A refused join is never left; an accepted one (the system's own) is left once, by its thread
// when it ends, with the handle the join gave.
TEST(raise_thread_priority, a_joined_thread_leaves_the_task_at_its_end) {
  shared::set_mmcss_revert_for_tests(&record_revert);
  shared::set_mmcss_join_for_tests(&count_join);
  std::thread([] { shared::raise_thread_priority(0.01, 0.005, 0.01); }).join();
  shared::set_mmcss_join_for_tests(nullptr);
  {
    std::lock_guard lock(g_mutex);
    EXPECT_TRUE(g_reverts.empty());
  }
  DWORD id = 0;
  std::thread t([&] {
    id = ::GetCurrentThreadId();
    shared::raise_thread_priority(0.01, 0.005, 0.01);
    shared::raise_thread_priority(0.01, 0.005, 0.01);
  });
  t.join();
  shared::set_mmcss_revert_for_tests(nullptr);
  std::lock_guard lock(g_mutex);
  ASSERT_EQ(g_reverts.size(), 1u);
  EXPECT_EQ(g_reverts[0].first, id);
  EXPECT_NE(g_reverts[0].second, nullptr);
  EXPECT_NE(g_system_reverted, 0);
}
