#pragma once
// message_t: a short text in a coloured bubble just below a component of the editor, shown inside
// the editor's native window for two seconds or until it is clicked. At most one message per text
// is on screen. Its window is attached to the editor's window (on Windows embedded as a child that
// is not transparent to the mouse) and detached when it goes. A message deletes itself: after 2 s
// when shown, after 100 ms when its anchor had no window. [message thread]

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "plug-in/gui_components/component.h"

class message_t : public component_t, public juce::Timer {
 public:
  // Shows `text` centred under `anchor`, moved by `offset` and 5 px below the anchor; nothing when
  // a message with this text is still on the desktop (also when it was clicked away).
  static void launch(const juce::String& text, const juce::Component* anchor, bool alert, const juce::Point<int>& offset,
                     const juce::Colour& colour);
  // Deletes at once every message whose anchor's top-level component is `top` (the editor calls it
  // from its destructor, so that no timer of a message outlives the editor).
  static void close_all(const juce::Component* top);
  // Hides and deletes every message on the desktop whose anchor had a window; stops the timers of
  // the others' (a child window's hide).
  static void close_on_desktop();
  // Every live message, in order of launch.
  static const std::vector<message_t*>& live();

  juce::Font font;
  juce::Colour text_colour;
  bool alert = false;
  juce::String text;
  juce::Colour bubble_colour{0xFF00ADFF};
  juce::ComponentPeer* anchor_peer = nullptr;
  // The anchor's top-level component at launch; compared only, never used.
  const juce::Component* anchor_top = nullptr;

  void paint(juce::Graphics& g) override;
  void mouseDown(const juce::MouseEvent&) override;
  void timerCallback() override;

 private:
  message_t();
  ~message_t() override;
  // Hides the window, takes it out of the editor's window and off the desktop.
  void take_off_desktop();
};
