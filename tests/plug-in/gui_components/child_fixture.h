#pragma once
// A child window over an owner's X window on the run's private X server, and synthetic mouse
// events for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "plug-in/gui_components/child_window.h"
#include "tests/plug-in/gui_components/gui_x_test_util.h"

namespace gui_test {

struct child_fixture : ::testing::Test {
  gui_test::x_display x;
  std::unique_ptr<gui_test::x_window> editor;
  std::unique_ptr<child_window_t> window;
  void SetUp() override {
    ASSERT_NE(x.d, nullptr) << "needs a display: run under scripts/with-x";
    // The X server's own pointer starts over where the windows open; its events would mix with
    // the cases' synthetic ones. Park it in a corner no window of the cases covers.
    ASSERT_EQ(std::system("xdotool mousemove 1270 1015"), 0);
    editor = std::make_unique<gui_test::x_window>(100, 100, 600, 850);
    // On a busy machine the X server lags behind the window's creation, and JUCE learns late where
    // the editor is: a child shown meanwhile opens at the wrong place, and the late move of the
    // editor closes any menu open then. The cases start once JUCE and the server agree.
    ASSERT_TRUE(pump_until([&] { return settled(*editor); })) << "the X server never placed the editor";
    window = std::make_unique<child_window_t>("settings");
    window->background = juce::Colours::darkgrey;
    window->init(editor.get());
  }
  void TearDown() override {
    child_window_t::deinit(editor.get());
    window.reset();
    editor.reset();
  }
  // JUCE and the X server agree where the window is.
  bool settled(juce::Component& c) { return x.root_position(c.getWindowHandle()) == c.getScreenPosition(); }
  void mouse(juce::ComponentPeer* peer, juce::Point<float> at, bool down, juce::int64& t) {
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                           down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t += 30);
  }
};

}  // namespace gui_test
