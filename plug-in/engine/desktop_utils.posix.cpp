// The Linux form of the child-window record: which window each of the editor's own windows was
// attached to.
#include <map>
#include <mutex>

#include "plug-in/engine/desktop_utils.h"

namespace shared {

namespace {

std::mutex g_windows_mutex;
std::map<void*, void*> g_parent_of;

}  // namespace

void attach_child_window(void* parent_view, void* child_view, bool /*transparent*/) {
  std::lock_guard lock(g_windows_mutex);
  g_parent_of[child_view] = parent_view;
}

void detach_child_window(void* /*parent_view*/, void* child_view) {
  std::lock_guard lock(g_windows_mutex);
  g_parent_of.erase(child_view);
}

void* attached_parent(void* child_view) {
  std::lock_guard lock(g_windows_mutex);
  auto it = g_parent_of.find(child_view);
  return it == g_parent_of.end() ? nullptr : it->second;
}

}  // namespace shared
