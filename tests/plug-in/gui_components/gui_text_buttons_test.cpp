// Text buttons: the blink steps, copying a template, the paint callback.
#include <gtest/gtest.h>

#include "plug-in/gui_components/text_button.h"
#include "tests/plug-in/gui_components/gui_test_env.h"

namespace {

// The first index is the blink phase and the second the toggle state. All eight colours differ, so
// a lookup with the wrong phase, state or table cannot compare equal by chance.
const juce::Colour k_text[2][2] = {{juce::Colour(0xff000001), juce::Colour(0xff000002)}, {juce::Colour(0xff000003), juce::Colour(0xff000004)}};
const juce::Colour k_back[2][2] = {{juce::Colour(0xff000011), juce::Colour(0xff000012)}, {juce::Colour(0xff000013), juce::Colour(0xff000014)}};

struct blink_fixture : ::testing::Test {
  text_button_t button{"b", ""};
  void SetUp() override {
    for (int p = 0; p < 2; ++p)
      for (int s = 0; s < 2; ++s) {
        button.blink_text_colours[p][s] = k_text[p][s];
        button.blink_background_colours[p][s] = k_back[p][s];
      }
  }
  // Reads only the two colour ids used while the button is toggled off. The on ids are checked
  // apart because one blink step writes just the pair of the current toggle state.
  void expect_off(int phase) {
    EXPECT_EQ(button.findColour(juce::TextButton::textColourOffId), k_text[phase][text_button_t::off]);
    EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId), k_back[phase][text_button_t::off]);
  }
  void expect_on(int phase) {
    EXPECT_EQ(button.findColour(juce::TextButton::textColourOnId), k_text[phase][text_button_t::on]);
    EXPECT_EQ(button.findColour(juce::TextButton::buttonOnColourId), k_back[phase][text_button_t::on]);
  }
};

TEST_F(blink_fixture, ticks_alternate_the_phases) {
  // The callback is called by hand below, so the steps are exact and the test never waits for the
  // 500 ms interval.
  button.startTimer(500);
  button.timerCallback();
  expect_off(0);
  button.timerCallback();
  expect_off(1);
  button.setToggleState(true, juce::dontSendNotification);
  button.timerCallback();  // phase 0 is due again
  expect_on(0);
  expect_off(1);  // the off colours stay as the last off step left them
  button.stopTimer();
}

TEST_F(blink_fixture, stop_after_an_odd_count_and_restart) {
  button.startTimer(500);
  button.timerCallback();
  button.stopTimer();
  EXPECT_FALSE(button.isTimerRunning());
  expect_off(0);
  // The flag names the phase that comes next: one tick has shown phase 0, so it is now true.
  // Stopping does not reset it, which is why the first tick after the restart shows phase 1.
  EXPECT_TRUE(button.blink_phase);
  button.startTimer(500);
  button.timerCallback();
  expect_off(1);
  button.stopTimer();
}

TEST(gui_text_buttons, copy_keeps_colours_the_template_never_set) {
  text_button_t templ("t", ""), button("b", "");
  templ.setColour(juce::TextButton::textColourOffId, juce::Colours::yellow);
  templ.setSize(80, 24);
  templ.font = juce::Font(17.0f);
  templ.outline_thickness = 1.5f;
  templ.corners = 15;
  templ.radius = 5;
  templ.padding_t::left = 3;
  // Set on the button only. The copy must leave it blue, since it takes over just the colours the
  // template itself specifies.
  button.setColour(juce::TextButton::buttonColourId, juce::Colours::blue);
  button.setTopLeftPosition(10, 11);
  button.shadow_size = 4;
  int changed = 0;
  button.on_changed = [&] { ++changed; };
  button.copy_parameters(&templ);
  EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId), juce::Colours::blue);
  EXPECT_EQ(button.findColour(juce::TextButton::textColourOffId), juce::Colours::yellow);
  // Neither button specified this colour. Copying the result of a plain lookup would pin the
  // look-and-feel's default here as an explicit colour.
  EXPECT_FALSE(button.isColourSpecified(juce::TextButton::buttonOnColourId));
  // The size comes from the template and the position stays the button's own.
  EXPECT_EQ(button.getBounds(), juce::Rectangle<int>(10, 11, 80, 24));
  EXPECT_EQ(button.font.getHeight(), 17.0f);
  EXPECT_EQ(button.outline_thickness, 1.5f);
  EXPECT_EQ(button.corners, 15);
  EXPECT_EQ(button.padding_t::left, 3);
  EXPECT_EQ(button.shadow_size, 4);
  EXPECT_EQ(changed, 1);
}

TEST(gui_text_buttons, paint_callback_draws_only_itself) {
  text_button_t button("b", "");
  button.setButtonText("Measure");
  button.setSize(60, 20);
  button.setColour(juce::TextButton::buttonColourId, juce::Colours::red);
  // The control case: without a callback the button paints its own red background, so its absence
  // below is the callback's doing.
  EXPECT_EQ(gui_test::snapshot(button).getPixelAt(30, 2).getRed(), 255);
  button.paint_callback = [](juce::Graphics& g) { g.fillAll(juce::Colours::blue); };
  const juce::Image image = gui_test::snapshot(button);
  // The fill is opaque, so a caption or outline drawn after it would change some of the 1200
  // pixels. The assertion ends the test at the first mismatch instead of reporting each one.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(image.getPixelAt(x, y).getARGB(), juce::Colours::blue.getARGB()) << x << "," << y;
}

}  // namespace
