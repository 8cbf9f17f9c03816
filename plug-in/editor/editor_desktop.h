#pragma once
// What the editor asks of the desktop: the installed font families and an information box. Tests
// replace both with a recorder. [message thread]

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace editor_desktop {

struct seam_t {
  // Every installed font family name.
  std::function<juce::StringArray()> font_families;
  // Shows a box with `title`, `text` and one "OK" button, asynchronously: it never runs a nested
  // message loop, so it is safe inside the host's createEditor.
  std::function<void(const juce::String& title, const juce::String& text)> info_box;
};

// The seam in use; by default JUCE's typeface list and its asynchronous native message box.
seam_t& seam();
// Back to JUCE's forms.
void reset_seam();

}  // namespace editor_desktop
