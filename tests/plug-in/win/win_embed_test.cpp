// Embedding under real windows (the run's display): the parent's subclass and its registry entry,
// the recognised hosts that keep their windows unsubclassed, the deferred repaints of a burst of
// frame repaints on the UI event loop, and the editor's font choice through a recording system.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/win/child_windows.win32.h"
#include "plug-in/win/font_choice.win32.h"
#include "plug-in/win/ui_event_loop.win32.h"

namespace {
int g_host_type = 0;
}

// The link-time seam: the host this test program plays.
int shared::host_type() { return g_host_type; }

namespace {

struct paint_t {
  HWND parent;
  bool children_hidden;
};

// Dispatches the loop window's pending wake-ups; how many there were.
int dispatch_wake_ups(HWND window) {
  int wake_ups = 0;
  MSG msg;
  while (::PeekMessageW(&msg, window, WM_USER, WM_USER, PM_REMOVE)) {
    ++wake_ups;
    ::DispatchMessageW(&msg);
  }
  return wake_ups;
}

std::vector<paint_t> g_paints;
std::vector<HWND> g_watched_children;
int g_app_messages = 0;
int g_frame_paints = 0;

LRESULT CALLBACK parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    bool hidden = true;
    for (HWND child : g_watched_children)
      if (::GetParent(child) == hwnd && ::IsWindowVisible(child)) hidden = false;
    g_paints.push_back({hwnd, hidden});
    PAINTSTRUCT ps;
    ::BeginPaint(hwnd, &ps);
    ::EndPaint(hwnd, &ps);
    return 0;
  }
  if (message == WM_NCPAINT) ++g_frame_paints;
  if (message == WM_APP) {
    ++g_app_messages;
    return 42;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

class win_embed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW parent{};
    parent.lpfnWndProc = &parent_proc;
    parent.hInstance = ::GetModuleHandleW(nullptr);
    parent.lpszClassName = L"win_embed_test_parent";
    parent.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    ::RegisterClassW(&parent);
    WNDCLASSW popup{};
    popup.lpfnWndProc = &::DefWindowProcW;
    popup.hInstance = ::GetModuleHandleW(nullptr);
    popup.lpszClassName = L"win_embed_test_popup";
    popup.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    ::RegisterClassW(&popup);
    // One host window for the whole run: wine waits seconds for the display whenever a mapped
    // top-level window goes away, so the parents are children of this one and the pop-ups are shown
    // only once they are embedded, as the editor does.
    g_host_window = ::CreateWindowExW(0, L"win_embed_test_parent", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 900, 700,
                               nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }

  void SetUp() override {
    g_host_type = 0;
    g_paints.clear();
    g_watched_children.clear();
    g_app_messages = 0;
  }

  void TearDown() override {
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if (::IsWindow(*it)) ::DestroyWindow(*it);
    pump();
  }

  HWND make_parent() {
    HWND w = ::CreateWindowExW(0, L"win_embed_test_parent", L"parent", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, g_host_window, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    windows.push_back(w);
    return w;
  }

  HWND make_popup() {
    HWND w = ::CreateWindowExW(0, L"win_embed_test_popup", L"popup", WS_POPUP, 40, 40, 100, 80, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    windows.push_back(w);
    return w;
  }

  static WNDPROC proc_of(HWND w) { return reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(w, GWLP_WNDPROC)); }

  static void expect_embedded(HWND parent, HWND child, bool transparent) {
    EXPECT_EQ(::GetParent(child), parent);
    const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
    EXPECT_EQ(style & (WS_CHILD | WS_SYSMENU | WS_POPUP), LONG_PTR(WS_CHILD | WS_SYSMENU));
    const LONG_PTR ex = ::GetWindowLongPtrW(child, GWL_EXSTYLE);
    EXPECT_EQ(ex & (WS_EX_LAYERED | WS_EX_TOOLWINDOW), LONG_PTR(WS_EX_LAYERED | WS_EX_TOOLWINDOW));
    EXPECT_EQ((ex & WS_EX_TRANSPARENT) != 0, transparent);
    COLORREF key = 0xFFFFFFFF;
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(::GetLayeredWindowAttributes(child, &key, &alpha, &flags)) << ::GetLastError();
    EXPECT_EQ(key, RGB(0, 0, 0));
    EXPECT_EQ(flags, DWORD(LWA_COLORKEY));
  }

  static inline HWND g_host_window = nullptr;
  std::vector<HWND> windows;
};

TEST_F(win_embed, two_popups_subclass_the_parent_once_and_detaching_one_keeps_the_other) {
  HWND parent = make_parent();
  HWND first = make_popup();
  HWND second = make_popup();
  shared::attach_child_window(parent, first, false);
  shared::attach_child_window(parent, second, false);

  EXPECT_EQ(proc_of(parent), &shared::vl_WndProc);
  auto& registry = shared::child_window_registry();
  ASSERT_EQ(registry.count(parent), 1u);
  EXPECT_EQ(registry.at(parent).previous, &parent_proc);
  EXPECT_EQ(registry.at(parent).children, (std::vector<HWND>{first, second}));
  expect_embedded(parent, first, false);
  expect_embedded(parent, second, false);
  // Subclassed once: a message reaches the parent's own procedure once, with its result.
  EXPECT_EQ(::SendMessageW(parent, WM_APP, 0, 0), 42);
  EXPECT_EQ(g_app_messages, 1);

  shared::detach_child_window(nullptr, first);
  EXPECT_EQ(registry.at(parent).children, std::vector<HWND>{second});
  EXPECT_NE(::GetParent(first), parent);
  EXPECT_EQ(proc_of(parent), &shared::vl_WndProc);

  // The transparent layer also lets the mouse through.
  HWND layer = make_popup();
  shared::attach_child_window(parent, layer, true);
  expect_embedded(parent, layer, true);
  EXPECT_EQ(registry.at(parent).children, (std::vector<HWND>{second, layer}));

  // The entry goes with the parent.
  ::DestroyWindow(parent);
  EXPECT_EQ(registry.count(parent), 0u);

  // A window without an entry is handled by the default procedure.
  HWND stray = make_parent();
  EXPECT_EQ(shared::vl_WndProc(stray, WM_GETTEXTLENGTH, 0, 0), LRESULT(6));
}

// Another subclass of the parent, set over ours, that passes every message on.
WNDPROC g_under_over = nullptr;
LRESULT CALLBACK over_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::CallWindowProcW(g_under_over, hwnd, message, wparam, lparam);
}

// The editor's windows go before the host's parent does: the parent's own procedure comes back with
// the last child, unless someone subclassed it after us (ours then stays in their chain), and the
// UI event loop's window and class go with the last parent that held the loop.
TEST_F(win_embed, the_last_child_detached_gives_the_parent_its_procedure_back_unless_subclassed_since) {
  auto& registry = shared::child_window_registry();
  for (const bool subclassed_since : {false, true}) {
    HWND parent = make_parent();
    HWND first = make_popup();
    HWND second = make_popup();
    shared::attach_child_window(parent, first, false);
    shared::attach_child_window(parent, second, true);
    HWND loop_window = nullptr;
    std::wstring loop_class;
    {
      const auto access = evl::ui_event_loop();
      auto* loop = dynamic_cast<evl::hwnd_evl_access_t*>(access.get())->loop;
      loop_window = loop->window;
      loop_class = L"vl_ui_event_loop_t_" + std::to_wstring(reinterpret_cast<uintptr_t>(loop));
    }
    ASSERT_TRUE(::IsWindow(loop_window));
    if (subclassed_since) g_under_over = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&over_proc)));
    shared::detach_child_window(nullptr, first);
    EXPECT_EQ(registry.count(parent), 1u) << subclassed_since;
    shared::detach_child_window(nullptr, second);
    EXPECT_EQ(proc_of(parent), subclassed_since ? &over_proc : &parent_proc) << subclassed_since;
    EXPECT_EQ(registry.count(parent), subclassed_since ? 1u : 0u) << subclassed_since;
    EXPECT_EQ(::SendMessageW(parent, WM_APP, 0, 0), 42) << subclassed_since;
    WNDCLASSW wc{};
    EXPECT_EQ(::IsWindow(loop_window) != FALSE, subclassed_since);
    EXPECT_EQ(::GetClassInfoW(::GetModuleHandleW(nullptr), loop_class.c_str(), &wc) != FALSE, subclassed_since);
    if (subclassed_since) ::DestroyWindow(parent);  // its entry, and the loop, go with it
    EXPECT_FALSE(::IsWindow(loop_window));
  }
}

TEST_F(win_embed, recognised_hosts_keep_the_parent_unsubclassed_and_the_child_colour_keyed) {
  struct row {
    int type;
    bool subclassed;
  };
  // JUCE's CakewalkSonar8, CakewalkSonarGeneric, CakewalkByBandlab; then unknown and BitwigStudio.
  for (const row r : {row{19, false}, row{20, false}, row{21, false}, row{0, true}, row{18, true}}) {
    g_host_type = r.type;
    HWND parent = make_parent();
    HWND child = make_popup();
    shared::attach_child_window(parent, child, false);
    EXPECT_EQ(proc_of(parent) == &shared::vl_WndProc, r.subclassed) << r.type;
    EXPECT_EQ(shared::child_window_registry().count(parent), r.subclassed ? 1u : 0u) << r.type;
    expect_embedded(parent, child, false);
  }
}

TEST_F(win_embed, a_burst_of_frame_repaints_posts_one_wake_up_and_repaints_each_parent_in_order) {
  const auto access = evl::ui_event_loop();
  auto* loop = dynamic_cast<evl::hwnd_evl_access_t*>(access.get())->loop;
  ASSERT_NE(loop->window, nullptr);
  wchar_t name[128] = {};
  ::GetClassNameW(loop->window, name, 128);
  EXPECT_EQ(std::wstring(name), L"vl_ui_event_loop_t_" + std::to_wstring(reinterpret_cast<uintptr_t>(loop)));
  EXPECT_TRUE(access->is_loop_thread());
  bool other_thread_is_loop = true;
  std::thread([&] { other_thread_is_loop = access->is_loop_thread(); }).join();
  EXPECT_FALSE(other_thread_is_loop);

  HWND a = make_parent(), b = make_parent(), gone = make_parent();
  HWND a_child = make_popup(), b_child = make_popup(), a_hidden = make_popup();
  shared::attach_child_window(a, a_child, false);
  shared::attach_child_window(a, a_hidden, false);
  shared::attach_child_window(b, b_child, false);
  shared::attach_child_window(gone, make_popup(), false);
  ::ShowWindow(a_child, SW_SHOWNA);
  ::ShowWindow(b_child, SW_SHOWNA);
  g_watched_children = {a_child, b_child, a_hidden};
  pump();
  g_paints.clear();
  g_frame_paints = 0;

  for (int i = 0; i < 10; ++i) ::SendMessageW(i % 2 == 0 ? a : b, WM_NCPAINT, 1, 0);
  // A repaint deferred for a parent that is destroyed before the loop runs does nothing.
  ::SendMessageW(gone, WM_NCPAINT, 1, 0);
  ::DestroyWindow(gone);
  EXPECT_TRUE(g_paints.empty());

  EXPECT_EQ(dispatch_wake_ups(loop->window), 1);
  // One repaint per frame repaint the parents saw, the burst's ten first and in its order. Hiding
  // a child makes wine send its parent one more WM_NCPAINT in a pass; its repaint joins the pass.
  EXPECT_EQ(int(g_paints.size()), g_frame_paints - 1);
  ASSERT_GE(g_paints.size(), 10u);
  for (size_t i = 0; i < g_paints.size(); ++i) {
    if (i < 10) {
      EXPECT_EQ(g_paints[i].parent, i % 2 == 0 ? a : b) << i;
    }
    EXPECT_NE(g_paints[i].parent, gone) << i;
    EXPECT_TRUE(g_paints[i].children_hidden) << i;
  }
  EXPECT_TRUE(::IsWindowVisible(a_child));
  EXPECT_TRUE(::IsWindowVisible(b_child));
  EXPECT_FALSE(::IsWindowVisible(a_hidden));

  // A function posted from another thread runs on the loop's thread when it dispatches.
  DWORD ran_on = 0;
  std::thread([&] { access->post([&] { ran_on = ::GetCurrentThreadId(); }); }).join();
  pump();
  EXPECT_EQ(ran_on, ::GetCurrentThreadId());
}

TEST_F(win_embed, the_loop_runs_what_is_posted_while_it_runs_in_the_same_pass_and_survives_a_throw) {
  const auto access = evl::ui_event_loop();
  auto* loop = dynamic_cast<evl::hwnd_evl_access_t*>(access.get())->loop;
  pump();
  std::vector<int> order;
  access->post([&] {
    order.push_back(1);
    access->post([&] { order.push_back(3); });
  });
  const std::function<void()> second = [&] {
    order.push_back(2);
    throw std::runtime_error("posted function failed");
  };
  access->post(second);
  EXPECT_EQ(dispatch_wake_ups(loop->window), 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

struct font_recorder_t final : shared::font_system_it {
  std::vector<std::string> installed;
  int asked = 0;
  std::vector<std::string> boxes;

  std::vector<std::string> installed_families() override {
    ++asked;
    return installed;
  }
  void show_font_error(const std::string& text) override { boxes.push_back(text); }
};

const char* const k_font_error =
    "The system fonts \nMeiryo\nMeiryo UI\nMicrosoft YaHei UI\nMicrosoft YaHei\nYu Gothic UI\nDotum\nGulim\nMS PGothic\n"
    "MS UI Gothic\nare not found, GUI may be incorrect. Please install any of them manually.";

TEST(font_choice, the_first_installed_candidate_wins_by_exact_name) {
  struct row {
    std::vector<std::string> installed;
    const char* family;
    double factor;
  };
  const row rows[] = {
      {{"Arial", "Yu Gothic UI", "Tahoma"}, "Yu Gothic UI", 1.1},
      {{"meiryo", "MICROSOFT YAHEI", "Yu Gothic UI"}, "Yu Gothic UI", 1.1},  // names compare case-sensitively
      {{"MS UI Gothic", "Gulim", "Meiryo UI"}, "Meiryo UI", 1.0},
      {{"MS UI Gothic", "Dotum"}, "Dotum", 1.24},
      {{"MS UI Gothic"}, "MS UI Gothic", 1.24},
  };
  for (const row& r : rows) {
    font_recorder_t system;
    system.installed = r.installed;
    const shared::font_choice_t choice = shared::choose_font(system);
    EXPECT_EQ(choice.family, r.family);
    EXPECT_DOUBLE_EQ(choice.factor, r.factor);
    EXPECT_TRUE(system.boxes.empty()) << r.family;
  }
}

TEST(font_choice, none_installed_shows_the_box_once_and_falls_back_and_the_choice_waits_for_its_first_use) {
  // Nothing in the library chose while it was loaded.
  EXPECT_FALSE(shared::editor_font_chosen());

  font_recorder_t system;
  system.installed = {"Arial", "Segoe UI", "Tahoma"};
  const shared::font_choice_t& first = shared::editor_font(system);
  EXPECT_TRUE(shared::editor_font_chosen());
  EXPECT_EQ(first.family, "Segoe UI");
  EXPECT_DOUBLE_EQ(first.factor, 1.0);

  font_recorder_t later;
  later.installed = {"Meiryo"};
  EXPECT_EQ(shared::editor_font(later).family, "Segoe UI");
  EXPECT_EQ(shared::editor_font(system).family, "Segoe UI");
  EXPECT_EQ(system.asked, 1);
  EXPECT_EQ(later.asked, 0);
  EXPECT_EQ(system.boxes, std::vector<std::string>{k_font_error});
}

}  // namespace
