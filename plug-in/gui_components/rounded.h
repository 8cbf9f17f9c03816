#pragma once
// Corner rounding of a block's outline.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace juce {
class Component;
}

struct rounded_t {
  virtual ~rounded_t() = default;

  // Corner bits of `corners`.
  static constexpr int32_t top_left = 1;
  static constexpr int32_t top_right = 2;
  static constexpr int32_t bottom_right = 4;
  static constexpr int32_t bottom_left = 8;

  float radius = 0.0f;
  int32_t corners = 0;

  // The outline (non-zero winding) of `area`; an empty area at the origin means the whole
  // component. A radius of -1 means the own radius. Corners are rounded only for a radius above 0.1
  // (compared in double precision), each when its bit is set or `all_corners` is true.
  juce::Path get_outline_path(juce::Rectangle<int> area, float radius, bool all_corners) const;
  juce::Path get_outline_path(juce::Rectangle<float> area, float radius, bool all_corners) const;

  // Corner bits c != 0: radius r, c added to the corners; c == 0: square corners.
  void set_rounded(float r, int32_t c) {
    if (c != 0) {
      radius = r;
      corners |= c;
    } else {
      radius = 0.0f;
      corners = 0;
    }
  }
  // The rounding of a template: its radius and own corners | its corners, or square corners.
  void copy_rounding(const rounded_t& from) { set_rounded(from.radius, from.corners); }

 protected:
  // The component the outline belongs to, or null.
  virtual const juce::Component* outline_component() const { return nullptr; }
};
