/*
 * Supplies the menu tick as a fixed circle, ignoring the height.
 */
#include "plug-in/gui_components/lf_tarnel.h"

juce::Path lf_tarnel_t::getTickShape(float) {
  juce::Path p;
  p.addEllipse(0.0f, 0.0f, 15.0f, 15.0f);
  return p;
}
