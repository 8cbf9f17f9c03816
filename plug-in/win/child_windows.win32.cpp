#include "plug-in/win/child_windows.win32.h"

#include <algorithm>
#include <exception>
#include <set>

#include "shared/lgr.h"

namespace shared {

namespace {

// JUCE's juce::PluginHostType::HostType values.
constexpr int k_cakewalk_sonar8 = 19, k_cakewalk_sonar_generic = 20, k_cakewalk_by_bandlab = 21;

LONG_PTR add_ex_style(HWND window, LONG_PTR bits) {
  const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_EXSTYLE) | bits;
  ::SetWindowLongPtrW(window, GWL_EXSTYLE, style);
  return style;
}

}  // namespace

namespace {
// The registry lives until the library unloads. Parents the host still has then (they outlive
// the editor) get their previous procedure back, so no message of theirs calls into the unloaded
// library. A parent subclassed again by someone else after us keeps that chain.
struct registry_holder_t {
  child_window_registry_t map = [] {
    child_window_registry_t r(8);
    r.max_load_factor(1.0f);
    return r;
  }();
  ~registry_holder_t() {
    for (const auto& [parent, entry] : map) {
      if (!::IsWindow(parent) || !entry.previous) continue;
      if (::GetWindowLongPtrW(parent, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&vl_WndProc))
        ::SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(entry.previous));
    }
  }
};
}  // namespace

child_window_registry_t& child_window_registry() {
  static registry_holder_t registry;
  return registry.map;
}

bool is_sonar(int type) {
  return type == k_cakewalk_sonar8 || type == k_cakewalk_sonar_generic || type == k_cakewalk_by_bandlab;
}

void attach_child_window(void* parent_view, void* child_view, bool transparent) {
  HWND parent = static_cast<HWND>(parent_view);
  HWND child = static_cast<HWND>(child_view);
  if (transparent) add_ex_style(child, WS_EX_TRANSPARENT);
  add_ex_style(child, WS_EX_LAYERED);
  ::SetParent(child, parent);
  // A child with a system menu, never a pop-up.
  const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
  ::SetWindowLongPtrW(child, GWL_STYLE, (style & ~LONG_PTR(WS_POPUP | WS_CHILD | WS_SYSMENU)) | WS_CHILD | WS_SYSMENU);

  if (!is_sonar(host_type())) {
    const auto current = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(parent, GWLP_WNDPROC));
    if (current != nullptr) {
      auto& registry = child_window_registry();
      auto it = registry.find(parent);
      if (it == registry.end()) it = registry.emplace(parent, child_window_entry_t{current, {}, evl::ui_event_loop()}).first;
      if (current != &vl_WndProc) ::SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&vl_WndProc));
      it->second.children.push_back(child);
    }
  }

  // Pixels the editor paints in pure black show what lies behind the child.
  add_ex_style(child, WS_EX_LAYERED | WS_EX_TOOLWINDOW);
  ::SetLayeredWindowAttributes(child, RGB(0, 0, 0), 0, LWA_COLORKEY);
}

void detach_child_window(void* /*parent_view*/, void* child_view) {
  HWND child = static_cast<HWND>(child_view);
  HWND parent = ::GetParent(child);
  auto& registry = child_window_registry();
  if (auto it = registry.find(parent); it != registry.end()) {
    auto& children = it->second.children;
    children.erase(std::remove(children.begin(), children.end(), child), children.end());
    // The last child gone, the parent (the host's, which may outlive this library) gets its own
    // procedure back. A procedure set over ours since then still calls ours: the entry stays.
    if (children.empty() && ::GetWindowLongPtrW(parent, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&vl_WndProc)) {
      ::SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(it->second.previous));
      registry.erase(it);
    }
  }
  ::SetParent(child, nullptr);
}

void repaint_behind_children(HWND parent) {
  auto& registry = child_window_registry();
  auto it = registry.find(parent);
  if (it == registry.end()) return;
  // Hiding and showing dispatch messages that may change the registry: work on a copy.
  const std::vector<HWND> children = it->second.children;
  std::set<HWND> hidden;
  for (HWND child : children) {
    if (!::IsWindowVisible(child)) continue;
    ::ShowWindow(child, SW_HIDE);
    hidden.insert(child);
  }
  ::InvalidateRect(parent, nullptr, FALSE);
  ::UpdateWindow(parent);
  for (HWND child : hidden) ::ShowWindow(child, SW_SHOW);
}

LRESULT CALLBACK vl_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto& registry = child_window_registry();
  auto it = registry.find(hwnd);
  if (it == registry.end()) {
    lgr_err(lgr_area_ui, "vl_WndProc - no context for WndProc, everything is very bad");
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
  const LRESULT result = ::CallWindowProcW(it->second.previous, hwnd, message, wparam, lparam);
  try {
    if (message == WM_NCDESTROY) {
      registry.erase(hwnd);
    } else if (message == WM_NCPAINT) {
      // Looked up again: the previous procedure may have changed the registry.
      if (auto entry = registry.find(hwnd); entry != registry.end() && entry->second.loop)
        entry->second.loop->post([hwnd] { repaint_behind_children(hwnd); });
    }
  } catch (const std::exception& e) {
    lgr_err(lgr_area_ui | lgr_area_exception, "vl_WndProc - %s", e.what());
  } catch (...) {
    lgr_err(lgr_area_ui | lgr_area_exception, "vl_WndProc - unknown exception");
  }
  return result;
}

}  // namespace shared
