#pragma once
// Dragging files out of the plug-in to other applications: JUCE's external drag (XDND on Linux)
// behind a seam that tests replace with a recorder. [message thread]

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui {

using external_drag_t = std::function<bool(const juce::StringArray& files, bool can_move)>;

// Starts an external drag of `files`; returns whether it started.
bool drag_files_out(const juce::StringArray& files, bool can_move);
// Replaces the drag (an empty function: back to JUCE's).
void set_external_drag(external_drag_t drag);

}  // namespace gui
