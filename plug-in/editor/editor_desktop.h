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
  // A question box with "Yes" and "No", asynchronous; `answer` runs later on the message thread
  // with true for "Yes".
  std::function<void(const juce::String& title, const juce::String& text, juce::Component* owner,
                     std::function<void(bool)> answer)>
      yes_no_box;
  // Opens a folder with the desktop's opener.
  std::function<void(const juce::File& folder)> open_folder;
};

// The seam in use; by default JUCE's typeface list and its asynchronous native message box.
seam_t& seam();
// Back to JUCE's forms.
void reset_seam();

}  // namespace editor_desktop
