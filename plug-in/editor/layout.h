#pragma once
// layout_t: the one record of sizes, colours and fonts every editor element takes its geometry and
// style from. The ints, colours and fonts are numbered from 1 as their readers name them
// (layout.i(13), layout.c(22), layout.f(3)). One shared record serves every open editor: it is
// made on first use and released when the last editor closes, so the next editor makes it (and
// checks the fonts) again. [message thread] everything, the globals included.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class layout_t {
 public:
  // Fills the record and checks that the font family of the Linux font table is installed; when it
  // is not, says so once through editor_desktop's information box.
  layout_t();

  static constexpr int int_count = 30;
  static constexpr int colour_count = 22;
  static constexpr int font_count = 6;

  std::array<int, int_count> ints{};
  std::array<juce::Colour, colour_count> colours{};
  std::array<juce::Font, font_count> fonts{};

  int i(int n) const { return ints.at(static_cast<size_t>(n - 1)); }
  juce::Colour c(int n) const { return colours.at(static_cast<size_t>(n - 1)); }
  const juce::Font& f(int n) const { return fonts.at(static_cast<size_t>(n - 1)); }

  // The window height of this build's variant (int 2, 765 in the plain variant).
  static int window_height(bool midi_variant) { return midi_variant ? 850 : 765; }
};

// The family the check requires and the text shown when it is missing.
juce::String required_font_family();
juce::String font_error_text(const juce::String& family);

extern std::shared_ptr<layout_t> g_layout;
// The number of live editors.
extern int g_layout_num;

// The shared record, made when there is none.
std::shared_ptr<layout_t> const& get_layout();
