#pragma once
// child_window_t: a small pop-up window of the editor (the device-settings panels). Shown, it is a
// native window of its own with a drop shadow, attached to the editor's window so that it floats
// above it and moves with it; on Linux it is an X child window of the editor's top-level window, so
// the X server moves and clips it with the editor. It can be dragged by its background (kept inside
// its owner when confine_to_owner), remembers its offset from its owner, can be modal, and closes
// from its buttons. [message thread] everything, s_children included.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "plug-in/gui_components/component.h"
#include "plug-in/gui_components/mouse_listener.h"
#include "plug-in/gui_components/text_button.h"
#include "plug-in/gui_components/text_editor.h"

class child_window_t : public component_t {
 public:
  explicit child_window_t(const juce::String& name);
  ~child_window_t() override;

  bool modal = false;
  mouse_listener_t mouse_listener;
  juce::Component* owner = nullptr;
  juce::Point<int> owner_position;
  juce::Point<int> grab_point;
  juce::Point<int> offset;
  text_button_t first_button{"", ""};
  text_button_t second_button{"", ""};
  text_editor_t text_field{"", 0};
  bool confine_to_owner = true;
  bool follow_owner = false;

  // Every live child window, in order of construction.
  static std::vector<child_window_t*> s_children;

  // Sets the owner, centres the window over the owner's top-level component and takes the owner
  // chain's look-and-feel when the window has the default one.
  void init(juce::Component* owner);
  // Nothing without an owner, when visible, or when the owner's top-level has no native window;
  // else puts the window on the desktop inside the owner's native window, centred on the owner.
  void show();
  // Hides the window and removes every pop-up message on the desktop.
  void hide();
  // Sets `modal`; a visible window enters the modal state at once.
  void set_modal(bool on);
  // Releases every window whose owner's top-level component is `top` (its look-and-feel and owner).
  static void deinit(const juce::Component* top);

  // The window's top-left corner on the screen, and moving it there. Inside the owner's native
  // window the position is relative to that window; JUCE's own screen position of such a window
  // follows the X server only after its next configure event, so it is computed from the owner's.
  juce::Point<int> screen_position() const;
  void move_on_screen(juce::Point<int> screen);

  void componentMovedOrResized(juce::Component& component, bool moved, bool resized) override;
};
