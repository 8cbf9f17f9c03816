/*
 * A null component gives empty bounds, yet the flag is still stored.
 */
#include "plug-in/gui_components/redraw_client.h"

void redraw_client_t::enable_optimized_drawing(bool on) {
  bounds = component != nullptr ? juce::Rectangle<int>(0, 0, component->getWidth(), component->getHeight()) : juce::Rectangle<int>();
  optimized = on;
}
