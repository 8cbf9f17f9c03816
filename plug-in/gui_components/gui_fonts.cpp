/*
 * Chooses one installed font family and builds the kit's fonts from it.
 */
#include "plug-in/gui_components/gui_fonts.h"

namespace gui_fonts {

juce::String family() {
  // Looked up once per process, so a font installed later is not noticed until a restart.
  static const bool primary = juce::Font::findAllTypefaceNames().contains(primary_family);
  return primary ? primary_family : fallback_family;
}

juce::String required_family() { return primary_family; }

juce::String regular_style() { return family() == primary_family ? "Regular" : "Book"; }

juce::String bold_style() { return "Bold"; }

// The point height is applied last and replaces the height given by `size`.
juce::Font regular(float size, float point_height) { return juce::Font(family(), regular_style(), size).withPointHeight(point_height); }

juce::Font bold(float size, float point_height) { return juce::Font(family(), bold_style(), size).withPointHeight(point_height); }

juce::Font message_font() { return juce::Font(family(), regular_style(), 19.0f); }

}  // namespace gui_fonts
