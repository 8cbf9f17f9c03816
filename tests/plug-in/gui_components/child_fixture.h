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
    window = std::make_unique<child_window_t>("settings");
    window->background = juce::Colours::darkgrey;
    window->init(editor.get());
  }
  void TearDown() override {
    child_window_t::deinit(editor.get());
    window.reset();
    editor.reset();
  }
  void mouse(juce::ComponentPeer* peer, juce::Point<float> at, bool down, juce::int64& t) {
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                           down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t += 30);
  }
};

}  // namespace gui_test
