// Text editors: the focus callback's order, the frame, the placeholder and the text outline, and
// copying a template.
#include <gtest/gtest.h>

#include "plug-in/gui_components/text_editor.h"
#include "tests/plug-in/gui_components/gui_test_env.h"

namespace {

// Draws no text-editor outline, so that only the field's own decorations reach the pixels.
struct no_outline_lf : juce::LookAndFeel_V4 {
  void drawTextEditorOutline(juce::Graphics&, int, int, juce::TextEditor&) override {}
};

struct field_fixture : ::testing::Test {
  // Declared before the field so that it is destroyed after it. The field only refers to it, and
  // TearDown detaches it before either goes.
  no_outline_lf lf;
  text_editor_t field{"field", 0};
  void SetUp() override {
    field.setLookAndFeel(&lf);
    field.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    field.setColour(juce::TextEditor::textColourId, juce::Colours::transparentBlack);
    field.setColour(juce::TextEditor::outlineColourId, juce::Colours::red);
    field.setFont(juce::Font(14.0f));
    // With no padding and no border, the positions expected in the tests count from the field's
    // own edges unless a test sets its own padding.
    field.padding_t::set_padding(0, 0, 0, 0);
    field.setBorder({0, 0, 0, 0});
  }
  void TearDown() override { field.setLookAndFeel(nullptr); }
  // Calls only the overlay step on a cleared image of the field's size. The editor's background
  // and text are not painted, so a pixel with any alpha comes from the field's decorations.
  juce::Image paint_over() {
    juce::Image image(juce::Image::ARGB, field.getWidth(), field.getHeight(), true);
    juce::Graphics g(image);
    field.paintOverChildren(g);
    return image;
  }
};

// The low alpha limit accepts antialiased strokes: a pixel half covered by opaque red has an alpha
// of about 128 and still counts.
bool red_at(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getAlpha() > 60 && image.getPixelAt(x, y).getRed() > 200; }

TEST_F(field_fixture, frame_strokes_one_pixel_inside) {
  field.setSize(60, 20);
  field.frame_outline = true;
  field.frame_radius = 5;
  field.frame_thickness = 1;
  field.corners = 15;
  const juce::Image image = paint_over();
  EXPECT_TRUE(red_at(image, 1, 10));
  // The last column is 59 and the last row 19, so 58 and 18 are one pixel inside, matching 1 on
  // the left and top. The checks at 3 and 56 keep the stroke from growing inwards.
  EXPECT_TRUE(red_at(image, 58, 10));
  EXPECT_TRUE(red_at(image, 30, 1));
  EXPECT_TRUE(red_at(image, 30, 18));
  EXPECT_FALSE(red_at(image, 3, 10));
  EXPECT_FALSE(red_at(image, 56, 10));
  EXPECT_FALSE(red_at(image, 30, 3));
  EXPECT_FALSE(red_at(image, 1, 1));  // rounded corner
}

// Returns the bounding box of the matching pixels, or an empty rectangle if there are none. Only
// green is compared with the wanted colour, while red must be low, so it suits lime but not
// colours with much red. For lime, green 255, a pixel needs a green of at least 216.
juce::Rectangle<int> coloured_area(const juce::Image& image, juce::Colour colour) {
  juce::Rectangle<int> r;
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) {
      const auto c = image.getPixelAt(x, y);
      if (c.getAlpha() > 100 && std::abs(int(c.getGreen()) - int(colour.getGreen())) < 40 && c.getRed() < 100)
        r = r.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : r.getUnion({x, y, 1, 1});
    }
  return r;
}

TEST_F(field_fixture, placeholder_centred_until_there_is_text) {
  field.setSize(120, 24);
  field.padding_t::set_padding(4, 4, 2, 2);
  field.placeholder = "ms";
  field.placeholder_colour = juce::Colours::lime;
  const int tw = field.getFont().getStringWidth("ms");
  const auto box = field.text_box(tw);
  // The padding leaves 112 by 20 pixels, and the 14 pixel line is centred in them. For a text
  // width of 16 the box would start at x = 4 + 48 = 52 and y = 2 + 3 = 5.
  EXPECT_EQ(box, juce::Rectangle<int>(4 + (112 - tw) / 2, 2 + (20 - 14) / 2, tw, 14));
  const auto drawn = coloured_area(paint_over(), juce::Colours::lime);
  ASSERT_FALSE(drawn.isEmpty());
  // One pixel of slack on each side allows for glyph edges that antialiasing spreads past the
  // measured width.
  EXPECT_TRUE(box.expanded(1).contains(drawn));
  EXPECT_NEAR(drawn.getCentreX(), 60, 2);
  field.setText("5", false);
  EXPECT_TRUE(coloured_area(paint_over(), juce::Colours::lime).isEmpty());
}

TEST_F(field_fixture, unsupported_justification_gives_an_empty_box) {
  field.setSize(100, 20);
  // In JUCE's flags 33 is 1 + 32, left and vertically centred. The box has no case for it and
  // comes back empty at the origin, which suppresses the placeholder but not the text outline.
  field.justification = 33;
  field.placeholder = "ms";
  field.placeholder_colour = juce::Colours::lime;
  field.text_outline = true;
  field.text_outline_thickness = 1;
  EXPECT_EQ(field.text_box(20), juce::Rectangle<int>());
  const juce::Image image = paint_over();
  EXPECT_TRUE(coloured_area(image, juce::Colours::lime).isEmpty());
  // The outline of (-2, 0, tw + 4, 0): a line along the top edge from x = 0 on.
  const int tw = field.getFont().getStringWidth("ms");
  EXPECT_GT(image.getPixelAt(tw / 2, 0).getAlpha(), 0);
  // The outline ends at x = tw + 2, so this pixel lies past its end. With a text width of 16 it
  // ends at 18, and the samples are at 8 and 22.
  EXPECT_EQ(image.getPixelAt(tw + 6, 0).getAlpha(), 0);
  EXPECT_EQ(image.getPixelAt(tw / 2, 5).getAlpha(), 0);
}

TEST(gui_text_editors, focus_callback_runs_before_juce) {
  gui_test::focus_window_t window(100, 40);
  text_editor_t field("field", 0);
  field.setBounds(0, 0, 100, 20);
  field.setSelectAllWhenFocused(true);
  field.setText("abc", false);
  window.addAndMakeVisible(field);
  int calls = 0;
  // This starting range is empty too, so the emptiness check below means something only together
  // with the call count of 1.
  juce::Range<int> selection_in_callback{-1, -1};
  field.on_focus_gained = [&](juce::Component::FocusChangeType) {
    ++calls;
    selection_in_callback = field.getHighlightedRegion();
  };
  // JUCE selects the whole text while handling the focus gain. An empty selection inside the
  // callback and 0 to 3 afterwards show that the callback ran first.
  field.grabKeyboardFocus();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(selection_in_callback.isEmpty());
  EXPECT_EQ(field.getHighlightedRegion(), juce::Range<int>(0, 3));
}

TEST(gui_text_editors, copy_parameters_table) {
  struct copy_case {
    bool templ_enabled, templ_read_only, expect_read_only;
  };
  // The field ends up read-only if the template is disabled or read-only. A disabled template that
  // is not read-only therefore still gives a read-only field.
  for (const copy_case c : {copy_case{false, false, true}, copy_case{true, true, true}, copy_case{true, false, false}}) {
    text_editor_t templ("t", 0), field("f", 0);
    templ.setEnabled(c.templ_enabled);
    templ.setReadOnly(c.templ_read_only);
    templ.setBounds(3, 4, 50, 18);
    templ.justification = 12;
    // JUCE orders a border as top, left, bottom, right. Four different values expose swapped sides
    // when the padding is checked: left 2, right 4, top 1, bottom 3.
    templ.setBorder({1, 2, 3, 4});
    templ.corners = 3;
    templ.radius = 5;
    // Starts from the opposite state, so a copy that left the flag alone would fail in each case.
    field.setReadOnly(!c.expect_read_only);
    field.prefix = "keep";
    field.copy_parameters(&templ);
    EXPECT_EQ(field.isReadOnly(), c.expect_read_only);
    EXPECT_EQ(field.getBounds(), juce::Rectangle<int>(3, 4, 50, 18));
    EXPECT_EQ(field.justification, 12);
    EXPECT_EQ(field.getJustificationType(), juce::Justification(12));
    EXPECT_EQ(field.getBorder(), juce::BorderSize<int>(1, 2, 3, 4));
    EXPECT_EQ(field.padding_t::left, 2);
    EXPECT_EQ(field.padding_t::right, 4);
    EXPECT_EQ(field.padding_t::top, 1);
    EXPECT_EQ(field.padding_t::bottom, 3);
    EXPECT_EQ(field.corners, 3);
    EXPECT_EQ(field.prefix, "keep");
  }
}

TEST(gui_text_editors, prefix_and_defaults) {
  text_editor_t field("f", 0);
  EXPECT_EQ(field.justification, 36);
  // The field's own justification and JUCE's are separate state: the member starts at 36, centred
  // both ways in JUCE's flags, while the editor stays at top left. Copying a template sets both.
  EXPECT_EQ(field.getJustificationType().getFlags(), juce::Justification::topLeft);
  field.prefix = "BPM ";
  field.setText("", false);
  // With nothing after it, the prefix is returned as it is rather than stripped to an empty
  // string.
  EXPECT_EQ(field.getText(), "BPM ");
  field.setText("120", false);
  // The prefix is really stored in the editor's text. The base class's getter shows it, and the
  // field's own getter removes it.
  EXPECT_EQ(field.juce::TextEditor::getText(), "BPM 120");
  EXPECT_EQ(field.getText(), "120");
}

}  // namespace
