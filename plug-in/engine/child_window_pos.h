#pragma once
// child_window_pos_t: a pop-up window of the editor that was open when the editor closed, by its
// component name and its offset from the editor's top-level component on the screen.

#include <string>

struct child_window_pos_t {
  std::string name;
  int dx = 0;
  int dy = 0;

  bool operator==(const child_window_pos_t&) const = default;
};
