#pragma once
// The kit's font table for Linux: the only font family names of the widget kit and the editor.
// The families the product names elsewhere are absent here, and JUCE 7.0.5 on Linux neither
// reports a missing family (it hands back an unnamed typeface of the wrong size) nor falls back per
// glyph, so fonts are asked for by families that exist: "Nimbus Sans" (fonts-urw-base35), else
// "DejaVu Sans" (fonts-dejavu-core: wider, no layout guarantee). Neither has a "Black" style: the
// heavy font is "Bold". The Windows form (gui_fonts.win32.cpp) takes the family chosen once per
// process among the CJK-capable candidates, takes size times its factor as point height, and gives
// the message "Segoe UI". [message thread]

#include <juce_graphics/juce_graphics.h>

namespace gui_fonts {

inline constexpr const char* primary_family = "Nimbus Sans";
inline constexpr const char* fallback_family = "DejaVu Sans";

// "Nimbus Sans" when it is installed, else "DejaVu Sans".
juce::String family();
// The family whose absence the editor's layout reports: "Nimbus Sans"; on Windows the chosen one.
juce::String required_family();
// The regular and the bold face of family(): "Regular"/"Bold", or "Book"/"Bold" for the fallback.
juce::String regular_style();
juce::String bold_style();

// A font of family() built from a size and then given its point height, as the editor's layout
// record builds its fonts (13.32, 11.1, 10.08, 16.65; the bold one 13.44). On Windows the point
// height is the size times the chosen family's factor.
juce::Font regular(float size, float point_height);
juce::Font bold(float size, float point_height);
// The pop-up message's font: family(), regular, height 19.
juce::Font message_font();

}  // namespace gui_fonts
