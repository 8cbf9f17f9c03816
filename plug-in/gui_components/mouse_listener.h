#pragma once
// mouse_listener_t: turns the mouse events of the component it is registered on (addMouseListener,
// that component's own events only) into callbacks. Never shown. [message thread]

#include <functional>

#include "plug-in/gui_components/component.h"

class mouse_listener_t : public component_t {
 public:
  using callback_t = std::function<void(const juce::MouseEvent&)>;

  explicit mouse_listener_t(const juce::String& name = {}) : component_t(name) {}

  callback_t on_mouse_down;
  callback_t on_mouse_up;
  callback_t on_mouse_drag;
  callback_t on_mouse_double_click;

  void mouseMove(const juce::MouseEvent&) override {}
  void mouseDown(const juce::MouseEvent& e) override;
  void mouseDrag(const juce::MouseEvent& e) override;
  void mouseUp(const juce::MouseEvent& e) override;
  void mouseDoubleClick(const juce::MouseEvent& e) override;
};
