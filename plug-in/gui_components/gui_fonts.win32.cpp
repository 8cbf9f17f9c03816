// The Windows font table: the editor's CJK-capable family as chosen once per process on the
// message thread (plug-in/win/font_choice.win32.h); a font's point height is its size times the
// family's factor; the pop-up message's font is "Segoe UI".
#include "plug-in/gui_components/gui_fonts.h"

#include <string>
#include <vector>

#include "plug-in/win/font_choice.win32.h"

namespace gui_fonts {

namespace {

class juce_font_system_t final : public shared::font_system_it {
 public:
  std::vector<std::string> installed_families() override {
    std::vector<std::string> names;
    for (const juce::String& name : juce::Font::findAllTypefaceNames()) names.push_back(name.toStdString());
    return names;
  }
  void show_font_error(const std::string& text) override { shared::show_font_error_box(text); }
};

const shared::font_choice_t& choice() {
  static juce_font_system_t system;
  return shared::editor_font(system);
}

float scaled(float size) { return static_cast<float>(size * choice().factor); }

}  // namespace

juce::String family() { return juce::String(choice().family); }

juce::String regular_style() { return "Regular"; }

juce::String bold_style() { return "Bold"; }

juce::String required_family() { return family(); }

juce::Font regular(float size, float) { return juce::Font(family(), regular_style(), size).withPointHeight(scaled(size)); }

juce::Font bold(float size, float) { return juce::Font(family(), bold_style(), size).withPointHeight(scaled(size)); }

juce::Font message_font() { return juce::Font("Segoe UI", regular_style(), 19.0f); }

}  // namespace gui_fonts
