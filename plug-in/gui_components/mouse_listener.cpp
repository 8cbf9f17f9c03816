/*
 * Hands each mouse event to its callback after testing it, since calling an empty std::function
 * throws; with no callback the event is dropped.
 */
#include "plug-in/gui_components/mouse_listener.h"

void mouse_listener_t::mouseDown(const juce::MouseEvent& e) {
  if (on_mouse_down) on_mouse_down(e);
}

void mouse_listener_t::mouseDrag(const juce::MouseEvent& e) {
  if (on_mouse_drag) on_mouse_drag(e);
}

void mouse_listener_t::mouseUp(const juce::MouseEvent& e) {
  if (on_mouse_up) on_mouse_up(e);
}

void mouse_listener_t::mouseDoubleClick(const juce::MouseEvent& e) {
  if (on_mouse_double_click) on_mouse_double_click(e);
}
