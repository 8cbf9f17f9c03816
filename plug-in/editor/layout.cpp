/*
 * Fills the shared style record from constant tables and hands it out. get_layout() constructs it
 * when g_layout is empty, and that construction also runs the font check through the desktop seam.
 */
#include "plug-in/editor/layout.h"

#include "plug-in/editor/editor_desktop.h"
#include "plug-in/gui_components/gui_fonts.h"

std::shared_ptr<layout_t> g_layout;
int g_layout_num = 0;

namespace {

// Entry n is read as i(n + 1), so i(13) is 11. std::array zero-fills absent entries: a shortened
// table would still compile, and its last values would be 0.
constexpr std::array<int, layout_t::int_count> k_ints = {600, 850, 12, 18, 250, 15, 40, 40, 63, 250, 440, 120, 11, 300, 290,
                                                         230, 30, 70, 73, 4, 1, 1, 66, 90, 24, 60, 28, 115, 465, 10};
constexpr std::array<juce::uint32, layout_t::colour_count> k_colours = {
    0x00ffffff, 0xff272728, 0xffffffff, 0xff000000, 0xffa16aad, 0xff66a981, 0xffa11447, 0xff0981f0,
    0xff999999, 0xff8e8e8e, 0xff545151, 0xff999999, 0xff272728, 0xff212121, 0xff303030, 0xfffffab2,
    0xfff1f1f1, 0xff303030, 0xfffeb686, 0xffda5c79, 0xffa11447, 0xff1b1a1a};

}  // namespace

juce::String required_font_family() { return gui_fonts::required_family(); }

juce::String font_error_text(const juce::String& family) {
  return "The system font \"" + family + "\" is not found, GUI may be incorrect. Please install the font manually.";
}

layout_t::layout_t() {
  for (size_t n = 0; n < ints.size(); ++n) ints[n] = k_ints[n];
#if !TARNEL_MIDI_VARIANT
  // Must stay equal to window_height(false).
  ints[1] = 765;
#endif
  for (size_t n = 0; n < colours.size(); ++n) colours[n] = juce::Colour(k_colours[n]);
  fonts[0] = gui_fonts::regular(15.0f, 16.65f);
  fonts[1] = gui_fonts::regular(13.0f, 14.43f);
  fonts[2] = gui_fonts::regular(12.0f, 13.32f);
  fonts[3] = gui_fonts::regular(10.0f, 11.1f);
  fonts[4] = gui_fonts::regular(9.0f, 10.08f);
  fonts[5] = gui_fonts::bold(12.0f, 13.44f);

  auto& desktop = editor_desktop::seam();
  juce::StringArray families;
  // Without a font_families function the list stays empty, which counts as a missing family.
  if (desktop.font_families) families = desktop.font_families();
  families.sort(false);
  families.removeDuplicates(false);
  const juce::String family = required_font_family();
  // The comparison is case-sensitive.
  if (!families.contains(family, false) && desktop.info_box) desktop.info_box("Font error", font_error_text(family));
}

// Returns a reference to the global itself; a caller that must outlive a g_layout.reset() has to
// copy the pointer.
std::shared_ptr<layout_t> const& get_layout() {
  if (!g_layout) g_layout = std::make_shared<layout_t>();
  return g_layout;
}
