#pragma once
// redraw_client_t: a view whose repaints the redraw manager can batch. A client embeds it as a
// base and sets `component` when it is constructed. [message thread]

#include <juce_gui_basics/juce_gui_basics.h>

class redraw_client_t {
 public:
  // (0, 0, width, height) of `component` as of the last enable_optimized_drawing.
  juce::Rectangle<int> bounds;
  juce::Component* component = nullptr;
  bool optimized = false;

  // Takes the component's current size into `bounds` and stores `on`; on every platform, Windows
  // included, it repaints nothing natively.
  virtual void enable_optimized_drawing(bool on);

 protected:
  // Clients are never deleted through this interface.
  ~redraw_client_t() = default;
};
