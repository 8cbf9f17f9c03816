// Switches: the picture's opacity, place and state, the label.
#include <gtest/gtest.h>

#include "plug-in/gui_components/switch_button.h"
#include "tests/log_capture.h"
#include "tests/plug-in/gui_components/gui_test_env.h"

namespace {

// Builds a 10 x 10 picture of one opaque colour, so that any transparency seen later comes from
// the switch and the colour tells which picture was chosen.
std::unique_ptr<juce::Drawable> square(const char* colour) {
  const juce::String svg = juce::String(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10"><rect width="10" height="10" fill=")") +
                           colour + "\"/></svg>";
  return juce::Drawable::createFromImageData(svg.toRawUTF8(), svg.getNumBytesAsUTF8());
}

// Calls paintButton() directly on a transparent image: child components such as the label are not
// drawn, and the alpha read back is the picture's own opacity.
juce::Image paint(switch_button_t& s) {
  juce::Image image(juce::Image::ARGB, s.getWidth(), s.getHeight(), true);
  juce::Graphics g(image);
  s.paintButton(g, false, false);
  return image;
}

TEST(gui_switch, opacity_and_picture_table) {
  struct opacity_case {
    const char* name;
    bool enabled, focused, disabled_picture;
    juce::uint8 alpha;
    juce::uint8 blue;
  };
  // Alpha is half (128) for a disabled switch that has to borrow its normal picture, 0.9 (0.9 *
  // 255 = 229.5, so 230) with a picture of its own or when enabled, and full with focus. Blue is
  // 255 only if the disabled picture was used.
  const opacity_case cases[] = {
      {"disabled, only on and off pictures", false, false, false, 128, 0},
      {"disabled picture for the state", false, false, true, 230, 255},
      {"enabled", true, false, false, 230, 0},
      {"focused", true, true, false, 255, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each row, so that focus taken in one case cannot carry over into another.
    gui_test::focus_window_t window(100, 40);
    switch_button_t s("sw");
    s.setSize(20, 20);
    s.state_images[switch_button_t::state_on] = square("#00ff00");
    s.state_images[switch_button_t::state_off] = square("#ff0000");
    if (c.disabled_picture) s.state_images[switch_button_t::state_off_disabled] = square("#0000ff");
    s.setWantsKeyboardFocus(true);
    window.addAndMakeVisible(s);
    s.setEnabled(c.enabled);
    if (c.focused) s.grabKeyboardFocus();
    const juce::Colour centre = paint(s).getPixelAt(10, 10);
    EXPECT_NEAR(centre.getAlpha(), c.alpha, 1);
    EXPECT_NEAR(centre.getBlue(), c.blue, 2);
  }
}

TEST(gui_switch, picture_place_by_label_justification) {
  struct place_case {
    int justification;
    juce::Rectangle<int> area;
  };
  // A label on the left (1) pushes the picture to the right edge, x = 60 - 37 = 23; one on the
  // right (2) leaves it at 0. Vertically (28 - 21) / 2 = 3.5 is cut to 3.
  for (const place_case c : {place_case{1, {23, 3, 37, 21}}, place_case{2, {0, 3, 37, 21}}}) {
    switch_button_t s("sw");
    s.setSize(60, 28);
    s.image_width = 37;
    s.image_height = 21;
    s.add_label("Auto", juce::Colours::white, juce::Font(11.1f), static_cast<juce::Justification::Flags>(c.justification));
    EXPECT_EQ(s.picture_area(), c.area) << c.justification;
    // The label gets the width the picture leaves over, 23 px.
    EXPECT_EQ(s.label->getWidth(), 60 - 37);
  }
}

TEST(gui_switch, add_label_twice_keeps_one) {
  switch_button_t s("sw");
  s.setSize(105, 37);
  s.add_label("first", juce::Colours::white, juce::Font(11.1f), juce::Justification::left);
  s.add_label("second", juce::Colours::white, juce::Font(11.1f), juce::Justification::left);
  EXPECT_EQ(s.getNumChildComponents(), 1);
  // The switch keeps a child list beside JUCE's own; both must drop the first label, or one would
  // still refer to it.
  EXPECT_EQ(s.children.size(), 1u);
  EXPECT_EQ(s.label->getText(), "second");
  EXPECT_EQ(s.label->getName(), "switch_button_label");
  // Set after the label was added: the change has to reach a label that already exists.
  s.padding_t::set_padding(4, 0, 0, 0);  // the label's margins follow the padding
  EXPECT_EQ(s.label->margin_t::left, 4);
}

TEST(gui_switch, on_without_on_picture_draws_only_the_background) {
  switch_button_t s("sw");
  s.setSize(20, 20);
  s.background = juce::Colours::green;
  s.state_images[switch_button_t::state_off] = square("#ff0000");
  // The switch is on but has only an off picture. Showing that one would misstate the state, so no
  // picture is drawn; every third pixel is sampled for red.
  s.setToggleState(true, juce::dontSendNotification);
  const juce::Image image = paint(s);
  for (int y = 0; y < 20; y += 3)
    for (int x = 0; x < 20; x += 3) ASSERT_EQ(image.getPixelAt(x, y).getARGB(), juce::Colours::green.getARGB());
}

TEST(gui_switch, resources_and_copy) {
  log_capture_t log;
  switch_button_t templ("t"), s("s");
  // A template lacking its on or off picture is refused with a log entry and an exception.
  EXPECT_THROW(s.copy_parameters(templ), std::runtime_error);
  EXPECT_TRUE(log.contains("switch_button_t::copy_parameters - template has no on or off picture"));
  // The name must match an embedded resource exactly; "sync" alone does not, while "sync_on_svg"
  // below does.
  EXPECT_THROW(templ.add_state_image(switch_button_t::state_on, "sync"), std::runtime_error);
  EXPECT_TRUE(log.contains("switch_button_t::add_state_image - file_name:sync is wrong."));
  templ.add_state_image(switch_button_t::state_on, "sync_on_svg");
  templ.add_state_image(switch_button_t::state_off, "sync_off_svg");
  templ.setBounds(1, 2, 105, 37);
  templ.image_width = 37;
  templ.image_height = 21;
  templ.add_label("Auto Latency", juce::Colours::white, juce::Font(11.1f), juce::Justification::left);
  s.copy_parameters(templ);
  EXPECT_EQ(s.getBounds(), juce::Rectangle<int>(1, 2, 105, 37));
  ASSERT_NE(s.state_images[switch_button_t::state_on], nullptr);
  // A disabled picture is optional, so its absence is carried over as null without an error.
  EXPECT_EQ(s.state_images[switch_button_t::state_on_disabled], nullptr);
  ASSERT_NE(s.label, nullptr);
  EXPECT_EQ(s.label->getText(), "Auto Latency");
}

}  // namespace
