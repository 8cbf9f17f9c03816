#pragma once
// Helpers of the tests that run on a private X server (scripts/with-x): the message loop and what
// the X server itself says about a window.
#define GUI_TEST_WITH_X 1
#include <X11/Xlib.h>

#include "tests/plug-in/gui_components/gui_test_env.h"

namespace gui_test {

inline void pump(int ms = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// Runs the loop until `done` or `ms` have passed.
template <typename F>
bool pump_until(F&& done, int ms = 3000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    pump(20);
  }
  return done();
}

struct x_display {
  ::Display* d = XOpenDisplay(nullptr);
  ~x_display() {
    if (d != nullptr) XCloseDisplay(d);
  }
  // The window's top-left corner in root coordinates, as the X server has it.
  juce::Point<int> root_position(void* handle) const {
    int x = 0, y = 0;
    ::Window child = 0;
    XSync(d, False);
    XTranslateCoordinates(d, reinterpret_cast<::Window>(handle), DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y};
  }
  ::Window parent_of(void* handle) const {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(d, reinterpret_cast<::Window>(handle), &root, &parent, &children, &n);
    if (children != nullptr) XFree(children);
    return parent;
  }
};

// A top-level window of its own on the X server.
struct x_window : juce::Component {
  x_window(int x, int y, int w, int h) {
    setBounds(x, y, w, h);
    addToDesktop(0);
    setVisible(true);
    pump(100);
  }
  ~x_window() override { removeFromDesktop(); }
};

}  // namespace gui_test
