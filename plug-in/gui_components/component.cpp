/*
 * Paints through the callback alone when one is set, otherwise fills the block's outline with the
 * background; an ARGB value of 0 means no background and draws nothing.
 */
#include "plug-in/gui_components/component.h"

component_t::component_t(const juce::String& name) : juce::Component(name), block_t(this) {}

void component_t::paint(juce::Graphics& g) {
  if (paint_callback) {
    paint_callback(g);
    return;
  }
  if (background.getARGB() != 0) {
    g.setColour(background);
    g.fillPath(get_outline_path(juce::Rectangle<int>(), -1.0f, false));
  }
}

juce::ComponentPeer* component_t::createNewPeer(int style_flags, void* native_window_to_attach_to) {
  return juce::Component::createNewPeer(style_flags, native_window_to_attach_to);
}
