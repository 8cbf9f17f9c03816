#pragma once
// What the plug-in needs from its surroundings: which host it runs in, and keeping its own pop-up
// windows above the host window that holds the editor.

#include <functional>
#include <string>

namespace juce {
class PluginHostType;
}

namespace shared {

// Ableton Live by JUCE's host type: types 2..6 (Live 7..11) always; types 1 (Live 6) and 7 (generic
// "Live") only when the host application's path contains "Ableton" in any letter case, which
// `host_path` is asked for only then; any other type is not Ableton.
bool is_ableton(int host_type, std::function<std::string()> const& host_path);
// The same for the running host (JUCE's host type and hostApplicationPath).
bool is_ableton(juce::PluginHostType const& host);

// Makes the native window of `child_view` a child of the one of `parent_view`. The Linux form only
// records the pair: the widget kit does not need more yet; the Windows form embeds the child as a
// layered child window (plug-in/win/child_windows.win32.h). [message thread]
void attach_child_window(void* parent_view, void* child_view, bool transparent);
// Takes `child_view` out of the window it was attached to; `parent_view` is not read (the parent is
// the child's own). The Linux form forgets the recorded pair. [message thread]
void detach_child_window(void* parent_view, void* child_view);
// The parent recorded for `child_view`, or null (the Linux form's record).
void* attached_parent(void* child_view);

}  // namespace shared
