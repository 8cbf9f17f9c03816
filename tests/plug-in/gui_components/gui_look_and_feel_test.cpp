// The kit's look-and-feels: text buttons, combo boxes and their menus, text editors, the dot tick.
#include <gtest/gtest.h>

#include "plug-in/gui_components/lf_tarnel.h"
#include "plug-in/gui_components/text_editor.h"
#include "tests/log_capture.h"
#include "tests/plug-in/gui_components/gui_test_env.h"

namespace {

// Returns one bounding box around the matching pixels, so a single stray match far away widens it.
// Right and bottom are exclusive: a match at x = 5 alone gives getX() 5 and getRight() 6. With no
// match the rectangle stays empty, which callers test with isEmpty().
juce::Rectangle<int> pixels_where(const juce::Image& image, std::function<bool(juce::Colour)> pred) {
  juce::Rectangle<int> r;
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x)
      if (pred(image.getPixelAt(x, y))) r = r.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : r.getUnion({x, y, 1, 1});
  return r;
}

TEST(gui_look_and_feel, text_button_outline_colours_and_disabled_pairs) {
  lf_normal_t lf;
  text_button_t b("b", "");
  b.setSize(80, 24);
  b.set_rounded(5.0f, 15);
  b.outline_thickness = 1.0f;
  // A 1-px stroke is centred on its path, so the path sits half a pixel inside the button: width
  // 80 - 1 = 79, height 24 - 1 = 23, corner radius 5 - 0.5 = 4.5.
  juce::Path expected;
  expected.addRoundedRectangle(0.5f, 0.5f, 79.0f, 23.0f, 4.5f, 4.5f, true, true, true, true);
  EXPECT_EQ(lf_normal_t::text_button_outline(b).toString(), expected.toString());
  EXPECT_EQ(lf_normal_t::text_button_shape_area(b), juce::Rectangle<int>(0, 0, 80, 24));

  b.setColour(juce::TextButton::textColourOffId, juce::Colour(0xFFFFFFFF));
  // White has no room to get brighter, so the two state flags darken it: 255 / 1.3 = 196 (0xC4)
  // for the first, 255 / 1.5 = 170 (0xAA) for the second.
  EXPECT_EQ(lf_normal_t::text_button_caption(b, true, false).getARGB(), 0xFFC4C4C4u);
  EXPECT_EQ(lf_normal_t::text_button_caption(b, false, true).getARGB(), 0xFFAAAAAAu);
  // A dark caption goes the other way and is brightened; its alpha of 0x80 has to survive the
  // change.
  b.setColour(juce::TextButton::textColourOffId, juce::Colour(0x80202020));
  EXPECT_EQ(lf_normal_t::text_button_caption(b, true, false).getARGB(), 0x80535353u);  // 255 - (255 - 32) / 1.3

  // The button is disabled through its parent, because the disabled colours must also apply when
  // only an ancestor is switched off.
  juce::Component parent;
  parent.addChildComponent(b);
  b.setColour(juce::TextButton::buttonColourId, juce::Colours::red);
  b.setColour(juce::TextButton::buttonOnColourId, juce::Colours::green);
  b.disabled_colours[0].background = juce::Colours::grey;
  parent.setEnabled(false);
  // While toggle_disabled_colours is off, pair 0 serves both toggle states, so grey wins over red
  // and over green.
  for (bool on : {false, true}) {
    b.setToggleState(on, juce::dontSendNotification);
    EXPECT_EQ(lf_normal_t::text_button_background(b), juce::Colours::grey) << on;
  }
  // The loop left the button toggled on. Now that state looks at pair 1, and as it has no
  // background there, the ordinary on colour shows instead of pair 0's grey.
  b.toggle_disabled_colours = true;
  EXPECT_EQ(lf_normal_t::text_button_background(b), juce::Colours::green);  // pair 1 not set
  parent.setEnabled(true);
  EXPECT_EQ(lf_normal_t::text_button_background(b), juce::Colours::green);
  parent.removeChildComponent(&b);
}

TEST(gui_look_and_feel, text_button_drawn_through_the_look_and_feel) {
  // This window's peer reports itself as focused, which lets grabKeyboardFocus() work without a
  // display.
  gui_test::focus_window_t window(100, 40);
  lf_normal_t lf;
  // Set on the window, not on the button: the button finds the look-and-feel through its parent,
  // as it would in an editor.
  window.setLookAndFeel(&lf);
  text_button_t b("b", "");
  b.setBounds(0, 0, 80, 24);
  b.setButtonText("Set");
  b.font = juce::Font(14.0f);
  b.setColour(juce::TextButton::buttonColourId, juce::Colour(0xffe0e0e0));
  b.setColour(juce::TextButton::textColourOffId, juce::Colours::red);
  b.setWantsKeyboardFocus(true);
  window.addAndMakeVisible(b);
  const juce::Image plain = gui_test::snapshot(b);
  EXPECT_EQ(plain.getPixelAt(2, 2).getARGB(), 0xffe0e0e0u);
  // The background has green at 0xe0 (224), so the limit of 100 leaves only the red glyphs. Their
  // centre should be half of the 80-px width, give or take the side bearings.
  const auto caption = pixels_where(plain, [](juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 100; });
  EXPECT_NEAR(caption.getCentreX(), 40, 2);
  b.grabKeyboardFocus();
  const juce::Image focused = gui_test::snapshot(b);  // a black ring on a bright background
  // The ring darkens the outermost row but has to stay thin: three rows further in, the background
  // is unchanged to the bit.
  EXPECT_LT(focused.getPixelAt(40, 0).getRed(), 0xe0);
  EXPECT_EQ(focused.getPixelAt(40, 3).getARGB(), 0xffe0e0e0u);
  // lf was declared after the window and is destroyed first, so the window must let go of it here;
  // JUCE asserts when a look-and-feel dies while still in use.
  window.setLookAndFeel(nullptr);
}

TEST(gui_look_and_feel, combo_box_arrow_box_and_drawing) {
  lf_normal_t lf;
  combobox_t box("box");
  box.setLookAndFeel(&lf);
  box.set_font(juce::Font(13.32f));
  box.setSize(120, 24);
  box.add_arrow("arrow_svg", 8, 5, 14);
  box.setColour(juce::ComboBox::backgroundColourId, juce::Colours::black);
  // The box ends at the right edge (98 + 22 = 120) and is centred vertically: (24 - 6) / 2 = 9.
  EXPECT_EQ(lf_normal_t::combo_arrow_box(box, 120, 24), juce::Rectangle<int>(98, 9, 22, 6));
  juce::Image image(juce::Image::ARGB, 120, 24, true);
  {
    juce::Graphics g(image);
    lf.drawComboBox(g, 120, 24, false, 0, 0, 0, 0, box);
  }
  // On a black background any pixel with noticeable red belongs to the arrow; the limit of 40
  // drops its faintest antialiased edges.
  const auto arrow = pixels_where(image, [](juce::Colour c) { return c.getRed() > 40; });
  EXPECT_GE(arrow.getX(), 98);  // left-aligned (the drawing starts 0.5 px in); centred would be 104
  EXPECT_LE(arrow.getX(), 99);
  EXPECT_LE(arrow.getRight(), 98 + 11);
  EXPECT_GE(arrow.getY(), 9);
  EXPECT_LE(arrow.getBottom(), 15);
  box.setLookAndFeel(nullptr);
}

TEST(gui_look_and_feel, combo_menus_and_plain_components) {
  log_capture_t log;
  lf_normal_t lf;
  combobox_t box("box");
  box.set_font(juce::Font(13.32f));
  box.setColour(juce::ComboBox::backgroundColourId, juce::Colours::darkblue);
  juce::Label label;
  // This call stores the box in current_combobox. The later menu callbacks receive no combo box
  // argument, so their font, sizes and background depend on this one having run first.
  lf.getOptionsForComboBoxPopupMenu(box, label);
  EXPECT_EQ(lf.current_combobox.getComponent(), &box);
  int w = 0, h = 0;
  lf.getIdealPopupMenuItemSize("Item", false, 40, w, h);
  // The standard height of 40 passed in does not decide the result: the row is 22 px high and as
  // wide as the text in the box's own font plus 26. A separator is just 2 px high.
  EXPECT_EQ(h, 22);
  EXPECT_EQ(w, juce::Font(13.32f).getStringWidth("Item") + 26);
  lf.getIdealPopupMenuItemSize("", true, 40, w, h);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(lf.getPopupMenuFont().getHeight(), 13.32f);
  juce::Image background(juce::Image::ARGB, 10, 10, true);
  {
    juce::Graphics g(background);
    lf.drawPopupMenuBackground(g, 10, 10);
  }
  EXPECT_EQ(background.getPixelAt(5, 5), juce::Colours::darkblue);
  // Checked before the plain box comes in, so that the error found further down can only stem from
  // that one.
  EXPECT_FALSE(log.contains("combo getPopupMenuFont: "));

  // A juce::ComboBox that is not a combobox_t clears the remembered box. Font and item height then
  // fall back to LookAndFeel_V4, and asking for the font logs an error.
  juce::ComboBox plain;
  lf.getOptionsForComboBoxPopupMenu(plain, label);
  EXPECT_EQ(lf.current_combobox.getComponent(), nullptr);
  EXPECT_EQ(lf.getPopupMenuFont().getHeight(), juce::LookAndFeel_V4().getPopupMenuFont().getHeight());
  EXPECT_TRUE(log.contains(std::string(" ") + lgr_lod_str(lgr_lod_error) + " "));
  EXPECT_TRUE(log.contains("combo getPopupMenuFont: "));
  lf.getIdealPopupMenuItemSize("Item", false, 40, w, h);
  int v4_w = 0, v4_h = 0;
  juce::LookAndFeel_V4().getIdealPopupMenuItemSize("Item", false, 40, v4_w, v4_h);
  EXPECT_EQ(h, v4_h);

  // A remembered box that is gone is no box.
  {
    auto gone = std::make_unique<combobox_t>("gone");
    gone->set_font(juce::Font(30.0f));
    // Nothing resets the look-and-feel when this scope ends; the stored reference has to turn null
    // by itself as the box is destroyed.
    lf.getOptionsForComboBoxPopupMenu(*gone, label);
  }
  EXPECT_EQ(lf.current_combobox.getComponent(), nullptr);

  juce::TextEditor editor;
  editor.setSize(20, 20);
  editor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::red);
  juce::Image fill(juce::Image::ARGB, 20, 20, true);
  {
    juce::Graphics g(fill);
    lf.fillTextEditorBackground(g, 20, 20, editor);
  }
  // For a plain juce::TextEditor nothing is painted, even with a background colour set. The image
  // is thus still transparent, and can be used again for the kit's own editor, which does get its
  // fill.
  EXPECT_EQ(fill.getPixelAt(10, 10).getAlpha(), 0);
  text_editor_t field("f", 0);
  field.setSize(20, 20);
  field.setColour(juce::TextEditor::backgroundColourId, juce::Colours::red);
  {
    juce::Graphics g(fill);
    lf.fillTextEditorBackground(g, 20, 20, field);
  }
  EXPECT_EQ(fill.getPixelAt(10, 10), juce::Colours::red);
}

TEST(gui_look_and_feel, combo_box_without_font_reports_once_and_never_throws) {
  log_capture_t log;
  lf_normal_t lf;
  juce::Component parent;
  parent.setLookAndFeel(&lf);
  combobox_t box("box");
  parent.addAndMakeVisible(box);
  // No font is set on purpose. Resizing, painting and opening the menu have to cope with that, as
  // an exception there would escape into JUCE's callbacks.
  EXPECT_NO_THROW(box.setSize(100, 24));
  EXPECT_NO_THROW(box.setSize(110, 24));
  EXPECT_NO_THROW(gui_test::snapshot(box));
  juce::Label label;
  lf.getOptionsForComboBoxPopupMenu(box, label);
  EXPECT_NO_THROW(lf.getPopupMenuFont());
  // One line for two resizes, one paint and one menu font together. The count comes before the
  // direct get_font() call, which does throw, so that call cannot add to it.
  EXPECT_EQ(gui_test::count_lines(log.text(), "The combobox font is not set"), 1);
  EXPECT_THROW(box.get_font(), std::runtime_error);
  parent.setLookAndFeel(nullptr);
}

TEST(gui_look_and_feel, ticked_and_highlighted_menu_items) {
  lf_tarnel_t lf;
  lf.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xfffee618));
  lf.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xff000000));
  combobox_t box("box");
  box.set_font(juce::Font(13.32f));
  box.setColour(juce::ComboBox::textColourId, juce::Colours::white);
  juce::Label label;
  lf.getOptionsForComboBoxPopupMenu(box, label);
  // Each item is drawn on a transparent image, so alpha alone tells where something was painted.
  // The text is made of wide capitals to give solid pixels.
  auto item = [&](bool ticked, bool highlighted) {
    juce::Image image(juce::Image::ARGB, 200, 22, true);
    juce::Graphics g(image);
    lf.drawPopupMenuItem(g, {0, 0, 200, 22}, false, true, highlighted, ticked, false, "MMMM", "", nullptr, nullptr);
    return image;
  };
  // The strip of the tick: x 6..21 (after the 1-px and 5-px insets), the dot inside less a fifth.
  auto in_strip = [](const juce::Image& image) {
    // Clipping to the first 22 columns keeps nearly all of the item's text out, and the alpha
    // limit drops the soft rim of the dot.
    return pixels_where(image.getClippedImage({0, 0, 22, 22}), [](juce::Colour c) { return c.getAlpha() > 128; });
  };
  const auto dot = in_strip(item(true, false));
  // The strip is 15 px wide and a fifth of that, 3 px, goes on either side: x = 6 + 3 = 9, width =
  // 15 - 6 = 9. Vertically the dot is centred in the 22-px row, at 11.
  EXPECT_EQ(dot.getX(), 9);
  EXPECT_EQ(dot.getWidth(), 9);
  EXPECT_NEAR(dot.getHeight(), 9, 1);
  EXPECT_NEAR(dot.getCentreY(), 11, 1);
  EXPECT_TRUE(in_strip(item(false, false)).isEmpty());

  const juce::Image highlighted = item(false, true);
  EXPECT_EQ(highlighted.getPixelAt(2, 2).getARGB(), 0xfffee618u);
  // The highlight has red at 0xff, so low red with high alpha leaves only the black text.
  const auto text = pixels_where(highlighted, [](juce::Colour c) { return c.getAlpha() > 200 && c.getRed() < 60; });
  EXPECT_FALSE(text.isEmpty());
  // An unticked item keeps the tick's strip free too, so texts line up whether or not they are
  // ticked.
  EXPECT_GE(text.getX(), 21);
}

}  // namespace
