// Labels: text inset, prefix, padding and border, copying a template, shrink-to-fit, the
// disabled text.
#include <gtest/gtest.h>

#include "plug-in/gui_components/label.h"
#include "tests/plug-in/gui_components/gui_test_env.h"

namespace {

// The leftmost column holding a pixel of the text colour (red on transparent), or -1.
int first_text_column(const juce::Image& image) {
  // Goes column by column, so the first hit is the leftmost one. The limits of 60 skip the faint
  // pixels at the edges of the letters.
  for (int x = 0; x < image.getWidth(); ++x)
    for (int y = 0; y < image.getHeight(); ++y)
      if (image.getPixelAt(x, y).getRed() > 60 && image.getPixelAt(x, y).getAlpha() > 60) return x;
  return -1;
}

// Gives the alpha of the strongest pixel, or 0 for a blank image. Pixels at the edges of letters
// are always weaker, so the maximum stands for the text's own alpha.
int max_text_alpha(const juce::Image& image) {
  int a = 0;
  for (int x = 0; x < image.getWidth(); ++x)
    for (int y = 0; y < image.getHeight(); ++y) a = std::max<int>(a, image.getPixelAt(x, y).getAlpha());
  return a;
}

TEST(gui_labels, new_label_text_starts_five_pixels_in) {
  label_t label("l", "Hello");
  label.setSize(100, 20);
  label.setFont(juce::Font(14.0f));
  label.setColour(juce::Label::textColourId, juce::Colours::red);
  label.setJustificationType(juce::Justification::centredLeft);
  // BorderSize takes top, left, bottom, right, so this is 5 on the left and nothing elsewhere. The
  // padding field has to agree with it.
  EXPECT_EQ(label.getBorderSize(), juce::BorderSize<int>(0, 5, 0, 0));
  EXPECT_EQ(label.padding_t::left, 5);
  // A scale of 1 stops text that is too long from being squeezed sideways.
  EXPECT_EQ(label.getMinimumHorizontalScale(), 1.0f);
  const int x = first_text_column(gui_test::snapshot(label));
  EXPECT_GE(x, 5);
  EXPECT_LE(x, 7);  // the glyph's own side bearing
}

TEST(gui_labels, prefix_table) {
  struct prefix_case {
    const char* prefix;
    const char* text;
    const char* stored;
    const char* got;
  };
  // The second row is the special one: with nothing after the prefix, getText returns the prefix
  // itself instead of an empty string.
  const prefix_case cases[] = {
      {"Latency: ", "12", "Latency: 12", "12"},
      {"Latency: ", "", "Latency: ", "Latency: "},
      {"", "plain", "plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    label_t label("l", "");
    label.prefix = c.prefix;
    label.setText(c.text, juce::sendNotification);
    // Calling the base class by name goes round label_t's own getText and shows what is really
    // stored, prefix included.
    EXPECT_EQ(label.juce::Label::getText(false), juce::String(c.stored));
    EXPECT_EQ(label.getText(), juce::String(c.got));
  }
  label_t label("l", "");
  // Stores the text without adding a prefix. The prefix set next is then matched regardless of
  // case and cut off, leaving 3; one that does not match leaves the text whole.
  label.juce::Label::setText("INPUT 3", juce::dontSendNotification);
  label.prefix = "input ";
  EXPECT_EQ(label.getText(), "3");
  label.prefix = "output ";
  EXPECT_EQ(label.getText(), "INPUT 3");
}

TEST(gui_labels, padding_sets_the_border_and_the_text_area) {
  label_t label("l", "x");
  label.setSize(100, 20);
  int changed = 0;
  label.on_changed = [&] { ++changed; };
  // Here the order is left, right, top, bottom, while BorderSize starts at the top. The text area
  // is 100 - 14 = 86 wide and 20 - 2 = 18 high.
  label.set_padding(10, 4, 2, 0);
  EXPECT_EQ(label.getBorderSize(), juce::BorderSize<int>(2, 10, 0, 4));
  EXPECT_EQ(label.text_area(), juce::Rectangle<int>(10, 2, 86, 18));
  EXPECT_EQ(changed, 1);
  // Setting a single side updates the border and the field, but does not call on_changed: the
  // count stays at 1.
  label.set_padding(label_t::side_e::left, 3);
  EXPECT_EQ(label.getBorderSize().getLeft(), 3);
  EXPECT_EQ(label.padding_t::left, 3);
  EXPECT_EQ(changed, 1);
  // More padding than width gives an empty text area, not a negative one.
  label.set_padding(150, 0, 0, 0);
  EXPECT_EQ(label.text_area().getWidth(), 0);
}

TEST(gui_labels, copy_parameters_corners_and_look) {
  struct corner_case {
    int own, templ, expected;
  };
  // A template with corners adds them to the label's own, 12 + 3 = 15. A template with none clears
  // the label's corners and sets its radius to 0.
  for (const corner_case c : {corner_case{12, 0, 0}, corner_case{12, 3, 15}, corner_case{0, 3, 3}}) {
    SCOPED_TRACE(c.templ);
    label_t templ("t", ""), label("l", "");
    templ.radius = 6;
    templ.corners = c.templ;
    label.radius = 2;
    label.corners = c.own;
    templ.setBounds(1, 2, 70, 22);
    templ.setColour(juce::Label::textColourId, juce::Colours::yellow);
    templ.setJustificationType(juce::Justification::centred);
    templ.set_padding(7, 1, 2, 3);
    templ.margin_t::top = 4;
    templ.type = 9;
    label.setTopLeftPosition(40, 50);
    // The prefix belongs to the label and survives the copy, as does its position. Unlike image_t,
    // a label takes over the template's padding.
    label.prefix = "keep ";
    label.copy_parameters(&templ);
    EXPECT_EQ(label.corners, c.expected);
    EXPECT_EQ(label.radius, c.templ != 0 ? 6.0f : 0.0f);
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(40, 50, 70, 22));
    EXPECT_EQ(label.findColour(juce::Label::textColourId), juce::Colours::yellow);
    EXPECT_EQ(label.getJustificationType(), juce::Justification::centred);
    EXPECT_EQ(label.getBorderSize(), juce::BorderSize<int>(2, 7, 3, 1));
    EXPECT_EQ(label.padding_t::left, 7);
    EXPECT_EQ(label.padding_t::bottom, 3);
    EXPECT_EQ(label.margin_t::top, 4);
    EXPECT_EQ(label.type, 9);
    EXPECT_EQ(label.prefix, "keep ");
  }
}

TEST(gui_labels, shrink_to_fit_width_only) {
  const juce::String text = "Plugin Input level";
  const juce::Font f20 = juce::Font(14.0f).withHeight(20.0f);
  const int tw = static_cast<int>(f20.getStringWidth(text));
  // The expected height is worked out from whole-pixel widths, so the text must be wide enough for
  // half of it to mean something.
  ASSERT_GT(tw, 40);
  struct fit_case {
    int width;
    float expected;
  };
  // Half the text's width halves the font; more room than the text needs keeps the maximum.
  const fit_case cases[] = {{tw / 2, float(tw / 2) / float(tw) * 20.0f}, {tw * 5 / 4, 20.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    label_t label("l", "");
    label.setFont(juce::Font(14.0f));
    // A new label has 5 pixels of padding on the left. It is cleared so that the full width
    // counts: text 160 wide in a label of 80 gives 80 / 160 x 20 = 10.
    label.set_padding(0, 0, 0, 0);
    label.setSize(c.width, 20);
    label.max_font_height = 20.0f;
    label.setText(text, juce::dontSendNotification);
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), c.expected);
  }
  // With max_font_height left alone nothing is fitted: the font stays at 14 although the label is
  // just 10 wide.
  label_t off("l", "");
  off.setFont(juce::Font(14.0f));
  off.setSize(10, 20);
  off.setText(text, juce::dontSendNotification);
  EXPECT_FLOAT_EQ(off.getFont().getHeight(), 14.0f);
}

TEST(gui_labels, disabled_label_draws_half_alpha) {
  juce::Component parent;
  parent.setSize(100, 20);
  label_t label("l", "MMMM");
  label.setBounds(0, 0, 100, 20);
  // Large bold letters have strokes wide enough to cover whole pixels, which the exact alpha
  // values below depend on.
  label.setFont(juce::Font(18.0f, juce::Font::bold));
  label.setColour(juce::Label::textColourId, juce::Colours::red);
  parent.addAndMakeVisible(label);
  EXPECT_EQ(max_text_alpha(gui_test::snapshot(label)), 255);
  // The label itself is not switched off. A component counts as disabled when its parent is, and
  // the text then drops from 255 to 128.
  parent.setEnabled(false);
  EXPECT_EQ(max_text_alpha(gui_test::snapshot(label)), 128);
}

TEST(gui_labels, background_fills_the_outline_and_click_calls_back) {
  label_t label("l", "");
  label.setSize(40, 20);
  label.setColour(juce::Label::backgroundColourId, juce::Colours::blue);
  EXPECT_EQ(gui_test::argb(gui_test::snapshot(label), 0, 0), juce::Colours::blue.getARGB());
  // The same corner pixel that was solid blue now lies outside the rounded outline and has to be
  // clear.
  label.set_rounded(6.0f, 15);
  EXPECT_EQ(gui_test::snapshot(label).getPixelAt(0, 0).getAlpha(), 0);

  int clicks = 0;
  label.on_click = [&] { ++clicks; };
  // Hands the listener a made-up event directly, so no window or real mouse is needed. The press
  // by itself is enough to call on_click.
  label.mouse_listener.on_mouse_down(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                      &label, &label, juce::Time(), {}, juce::Time(), 1, false));
  EXPECT_EQ(clicks, 1);
}

}  // namespace
