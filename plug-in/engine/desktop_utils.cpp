#include "plug-in/engine/desktop_utils.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace shared {

namespace {

bool contains_ignoring_case(std::string text, std::string const& word) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string lower = word;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(lower) != std::string::npos;
}

std::mutex g_windows_mutex;
std::map<void*, void*> g_parent_of;

}  // namespace

bool is_ableton(int host_type, std::function<std::string()> const& host_path) {
  constexpr int live6 = 1, live11 = 6, live_generic = 7;
  if (host_type > live6 && host_type <= live11) return true;
  if (host_type == live6 || host_type == live_generic) return host_path && contains_ignoring_case(host_path(), "Ableton");
  return false;
}

void attach_child_window(void* parent_view, void* child_view, bool /*transparent*/) {
  std::lock_guard lock(g_windows_mutex);
  g_parent_of[child_view] = parent_view;
}

void* attached_parent(void* child_view) {
  std::lock_guard lock(g_windows_mutex);
  auto it = g_parent_of.find(child_view);
  return it == g_parent_of.end() ? nullptr : it->second;
}

}  // namespace shared
