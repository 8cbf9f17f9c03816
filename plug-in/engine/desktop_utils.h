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
// records the pair: the widget kit does not need more yet. [message thread]
void attach_child_window(void* parent_view, void* child_view, bool transparent);
// The parent recorded for `child_view`, or null.
void* attached_parent(void* child_view);

}  // namespace shared
