/*
 * Keeps one replaceable set of desktop functions for the editor. seam() builds it from JUCE calls
 * on first use, and reset_seam() assigns over the same object, so references obtained earlier stay
 * valid.
 */
#include "plug-in/editor/editor_desktop.h"

namespace editor_desktop {

namespace {
seam_t juce_seam() {
  seam_t s;
  s.font_families = [] { return juce::Font::findAllTypefaceNames(); };
  s.info_box = [](const juce::String& title, const juce::String& text) {
    juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, title, text);
  };
  s.yes_no_box = [](const juce::String& title, const juce::String& text, juce::Component* owner, std::function<void(bool)> answer) {
    // The callback holds its own copy of `answer`, because the box returns before the user
    // chooses.
    juce::NativeMessageBox::showYesNoBox(juce::MessageBoxIconType::QuestionIcon, title, text, owner,
                                         juce::ModalCallbackFunction::create([answer](int result) { answer(result == 1); }));
  };
  s.open_folder = [](const juce::File& folder) { juce::URL(folder.getFullPathName()).launchInDefaultBrowser(); };
  return s;
}
}  // namespace

seam_t& seam() {
  static seam_t s = juce_seam();
  return s;
}

void reset_seam() { seam() = juce_seam(); }

}  // namespace editor_desktop
