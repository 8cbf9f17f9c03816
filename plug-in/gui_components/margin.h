#pragma once
// Space kept around a component inside its cell, in the order left, right, top, bottom.

#include <cstdint>

struct margin_t {
  virtual ~margin_t() = default;

  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};
