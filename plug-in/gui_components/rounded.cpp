/*
 * Turns an area into a path: the integer overload settles the default area, then the float
 * overload settles the radius.
 */
#include "plug-in/gui_components/rounded.h"

#include <juce_gui_basics/juce_gui_basics.h>

juce::Path rounded_t::get_outline_path(juce::Rectangle<int> area, float r, bool all_corners) const {
  if (area == juce::Rectangle<int>() && outline_component() != nullptr) area = outline_component()->getLocalBounds();
  return get_outline_path(area.toFloat(), r, all_corners);
}

juce::Path rounded_t::get_outline_path(juce::Rectangle<float> area, float r, bool all_corners) const {
  if (r == -1.0f) r = radius;
  juce::Path path;
  // Widened to double, 0.1f is slightly more than 0.1, so a radius of exactly 0.1f still rounds; a
  // comparison in float would make it square.
  if (static_cast<double>(r) - 0.1 > 0.0) {
    path.addRoundedRectangle(area.getX(), area.getY(), area.getWidth(), area.getHeight(), r, r,
                             all_corners || (corners & top_left) != 0, all_corners || (corners & top_right) != 0,
                             all_corners || (corners & bottom_left) != 0, all_corners || (corners & bottom_right) != 0);
  } else {
    path.addRectangle(area);
  }
  return path;
}
