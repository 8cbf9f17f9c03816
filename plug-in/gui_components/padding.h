#pragma once
// Inner space between a component's edge and its content, in the order left, right, top, bottom.

#include <cstdint>
#include <functional>

struct padding_t {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
  // Run after the padding was set through set_padding (the switch moves its label with it).
  std::function<void()> on_changed;

  enum class side_e { left, right, top, bottom };

  // Stores the four values, then runs on_changed when set.
  void set_padding(int32_t l, int32_t r, int32_t t, int32_t b) {
    left = l;
    right = r;
    top = t;
    bottom = b;
    if (on_changed) on_changed();
  }
  // Stores one side, then runs on_changed when set.
  void set_padding(side_e side, int32_t value) {
    side_ref(side) = value;
    if (on_changed) on_changed();
  }
  int32_t& side_ref(side_e side) {
    switch (side) {
      case side_e::left: return left;
      case side_e::right: return right;
      case side_e::top: return top;
      default: return bottom;
    }
  }
};
