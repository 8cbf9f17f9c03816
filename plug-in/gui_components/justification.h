#pragma once
// Where a component sits inside its cell: a juce::Justification flag value (36 = centred).

#include <cstdint>

struct justification_t {
  int32_t type = 36;
};
