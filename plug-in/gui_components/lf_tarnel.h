#pragma once
// lf_tarnel_t: the look-and-feel of the plug-in's window: lf_normal_t with a filled dot as the tick
// mark of menus. [message thread]

#include "plug-in/gui_components/lf_normal.h"

class lf_tarnel_t : public lf_normal_t {
 public:
  // A circle of (0, 0, 15, 15); callers scale it to their space.
  juce::Path getTickShape(float height) override;
};
