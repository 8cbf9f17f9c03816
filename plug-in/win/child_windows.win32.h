#pragma once
// Embedding the editor's own native windows (pop-ups, messages, the transparent layer) in the
// editor's window: the child becomes a layered, colour-keyed child window, and its parent is
// subclassed so that after each frame repaint the parent is repainted behind its embedded children;
// when its last child is detached it gets its own procedure back.
// [GUI thread] every function here runs on the thread that owns the windows; the registry has no
// lock. shared::attach_child_window and shared::detach_child_window are declared with the other
// desktop utilities (plug-in/engine/desktop_utils.h); their arguments are window handles here.
#include <windows.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "plug-in/engine/desktop_utils.h"
#include "plug-in/win/ui_event_loop.win32.h"

namespace shared {

// One parent window: the window procedure it had before the subclass, its embedded children in
// attach order, and the UI event loop its deferred repaints go to (held while the entry lives).
struct child_window_entry_t {
  WNDPROC previous = nullptr;
  std::vector<HWND> children;
  std::shared_ptr<evl::access_base_it> loop;
};

using child_window_registry_t = std::unordered_map<HWND, child_window_entry_t>;

// The process-wide registry of subclassed parents (8 buckets to start, load factor at most 1).
child_window_registry_t& child_window_registry();

// JUCE's host type of the running host (juce::PluginHostType::HostType as int). A link-time seam:
// the plug-in defines it from JUCE's host detection (host_type.juce.win32.cpp); test programs
// define their own.
int host_type();
// Hosts whose editor windows are left unsubclassed: JUCE's CakewalkSonar8, CakewalkSonarGeneric and
// CakewalkByBandlab, which it recognises by "SONAR 8", "SONAR" and "Cakewalk.exe".
bool is_sonar(int host_type);

// The subclass procedure of every parent with embedded children. Passes each message to the
// parent's previous procedure; at WM_NCPAINT it defers a repaint behind the children to the UI
// event loop, at WM_NCDESTROY it drops the parent's entry.
LRESULT CALLBACK vl_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Hides the parent's visible children, repaints the parent's whole client area at once, and shows
// those children again in handle order. Nothing for a parent without an entry.
void repaint_behind_children(HWND parent);

}  // namespace shared
