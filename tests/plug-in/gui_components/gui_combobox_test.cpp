// Combo boxes: selection by sequence and by name, the path to an item, ticks, the arrow, the
// focus ring.
#include <gtest/gtest.h>

#include "plug-in/gui_components/combobox.h"
#include "tests/log_capture.h"
#include "tests/plug-in/gui_components/gui_test_env.h"

namespace {

using texts = std::vector<std::string>;

// A (id 0) {B 2, C 3}, D 4, E (id 0) {F 6}.
void fill(combobox_t& box) {
  // Each sub-menu gets its entries before it is attached. addSubMenu takes the menu by value, so
  // an item added to a or e afterwards would not show up in the box.
  juce::PopupMenu a, e;
  a.addItem(2, "B");
  a.addItem(3, "C");
  e.addItem(6, "F");
  // Sub-menus go in through the root menu because addItem on a combo box makes flat entries. A
  // menu attached without a number gets id 0, so A and E can be opened but not selected.
  box.getRootMenu()->addSubMenu("A", a);
  box.addItem("D", 4);
  box.getRootMenu()->addSubMenu("E", e);
}

// Turns the pointers that get_items_sequence collects into texts, outermost menu first. For id 3
// that is A, then C. An id that is not in the menu gives an empty list.
texts sequence_of(combobox_t& box, int id) {
  std::vector<juce::PopupMenu::Item*> path;
  box.get_items_sequence(id, path);
  texts out;
  for (auto* item : path) out.push_back(item->text.toStdString());
  return out;
}

bool ticked(combobox_t& box, const char* text) {
  // The false argument keeps the iterator out of the sub-menus, so this sees A, D and E but not B,
  // C or F. A text that is not at the top level reads as not ticked.
  for (juce::PopupMenu::MenuItemIterator it(*box.getRootMenu(), false); it.next();)
    if (it.getItem().text == text) return it.getItem().isTicked;
  return false;
}

TEST(gui_combobox, selection_by_sequence_table) {
  struct sequence_case {
    texts sequence;
    bool result;
    int selected;
  };
  // A sequence must start at the top level and end on a numbered item. C alone fails because it
  // sits inside A, A alone because it has no id, and D,B because D has no sub-menu to go down
  // into.
  const sequence_case cases[] = {
      {{"A", "C"}, true, 3}, {{"C"}, false, 0}, {{"A"}, false, 0}, {{"D"}, true, 4}, {{"A", "X"}, false, 0}, {{"D", "B"}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence.front() + (c.sequence.size() > 1 ? "," + c.sequence[1] : ""));
    // A fresh box for each case means that id 0 after a refused sequence shows that nothing was
    // selected, and that no tick is left over from the case before.
    combobox_t box("box");
    fill(box);
    EXPECT_EQ(box.set_selected_item_by_sequence(c.sequence, juce::dontSendNotification), c.result);
    EXPECT_EQ(box.getSelectedId(), c.selected);
    // The parent carries a tick when the selected item lies inside it. Of these cases that is A,C
    // alone; choosing D leaves A unticked.
    EXPECT_EQ(ticked(box, "A"), c.selected == 3);
  }
  combobox_t box("box");
  fill(box);
  EXPECT_EQ(sequence_of(box, 3), (texts{"A", "C"}));
  EXPECT_EQ(sequence_of(box, 4), (texts{"D"}));
  EXPECT_EQ(sequence_of(box, 99), texts{});
}

TEST(gui_combobox, same_text_twice_descends_into_the_sub_menu) {
  combobox_t box("box");
  // The plain item X comes first and has no children. A search that settled for the first matching
  // text would stop at id 10 and miss Y, so the walk has to go on to the second X.
  box.addItem("X", 10);
  juce::PopupMenu sub;
  sub.addItem(11, "Y");
  box.getRootMenu()->addSubMenu("X", sub);
  EXPECT_TRUE(box.set_selected_item_by_sequence({"X", "Y"}, juce::dontSendNotification));
  EXPECT_EQ(box.getSelectedId(), 11);
}

TEST(gui_combobox, by_name_ticks_the_parent_and_clears_the_old_tick) {
  combobox_t box("box");
  fill(box);
  // No path is given here: C is found inside A by its text alone, and the tick on A shows that the
  // parent is marked in this way of selecting too.
  EXPECT_TRUE(box.set_selected_item_by_name("C", juce::dontSendNotification));
  EXPECT_EQ(box.getSelectedId(), 3);
  EXPECT_TRUE(ticked(box, "A"));
  EXPECT_TRUE(box.set_selected_item_by_name("F", juce::dontSendNotification));
  EXPECT_EQ(box.getSelectedId(), 6);
  EXPECT_FALSE(ticked(box, "A"));
  EXPECT_TRUE(ticked(box, "E"));
  EXPECT_FALSE(box.set_selected_item_by_name("A", juce::dontSendNotification));  // id 0: not numbered
  // The match is case-sensitive. Neither refused call disturbs the current choice, so id 6 is
  // still selected below.
  EXPECT_FALSE(box.set_selected_item_by_name("c", juce::dontSendNotification));
  EXPECT_EQ(box.getSelectedId(), 6);
}

TEST(gui_combobox, arrow_font_and_copy) {
  log_capture_t log;
  combobox_t box("box");
  box.setSize(20, 24);
  int changed = 0;
  box.on_changed = [&] { ++changed; };
  box.add_arrow("arrow_svg", 8, 5, 14);
  // The arguments are 8 wide and 5 high. The height is stored as given, but arrow_width reads 4,
  // so it can't be taken for the width passed in.
  EXPECT_EQ(box.arrow_width, 4);
  EXPECT_EQ(box.arrow_height, 5);
  EXPECT_EQ(box.padding_t::right, 20);
  // arrow_drawable is a second, plain pointer to the drawable that arrow holds. Code that replaces
  // arrow has to update both, or the plain one is left pointing at the old picture.
  EXPECT_EQ(box.arrow_drawable, box.arrow.get());
  EXPECT_EQ(changed, 1);
  // The lookup wants the full resource name with its suffix, arrow_svg. A bad name is logged and
  // then thrown, as is asking for a font before one has been set.
  EXPECT_THROW(box.add_arrow("arrow", 8, 5, 14), std::runtime_error);
  EXPECT_TRUE(log.contains("combobox_t::add_arrow - file_name:arrow is wrong."));
  EXPECT_THROW(box.get_font(), std::runtime_error);
  EXPECT_TRUE(log.contains("helper::inspector - message: The combobox font is not set"));

  combobox_t copy("copy");
  EXPECT_THROW(copy.copy_parameters(&box), std::runtime_error);  // the template has no font
  box.set_font(juce::Font(13.32f));
  // The template's square corners win over the 15 set on the copy, and the radius of 4 drops to 0
  // with them.
  box.corners = 0;
  copy.corners = 15;
  copy.radius = 4;
  // The position belongs to the copy and the size to the template: 7,8 stays while 20 by 24 is
  // taken over.
  copy.setTopLeftPosition(7, 8);
  copy.copy_parameters(&box);
  EXPECT_EQ(copy.corners, 0);
  EXPECT_EQ(copy.radius, 0.0f);
  EXPECT_EQ(copy.getBounds(), juce::Rectangle<int>(7, 8, 20, 24));
  EXPECT_EQ(copy.get_font().getHeight(), 13.32f);
  // The heights agree but the font members differ, so the copy has a font of its own and the two
  // boxes can be changed apart. The arrow pair below likewise has to point within the copy.
  EXPECT_NE(copy.font, box.font);
  ASSERT_NE(copy.arrow, nullptr);
  EXPECT_EQ(copy.arrow_drawable, copy.arrow.get());
  EXPECT_EQ(copy.arrow_width, 4);

  // This template has a font, so the throw comes from the arrow alone. A usable template needs
  // both.
  combobox_t no_arrow("n");
  no_arrow.set_font(juce::Font(12.0f));
  EXPECT_THROW(copy.copy_parameters(&no_arrow), std::runtime_error);
  EXPECT_TRUE(log.contains("combobox_t::copy_parameters - template has no arrow"));
}

TEST(gui_combobox, focus_ring_by_background_brightness) {
  struct ring_case {
    juce::uint32 background;
    juce::uint8 ring_red;
  };
  for (const ring_case c : {ring_case{0xffc0c0c0, 0}, ring_case{0xff303030, 255}}) {
    SCOPED_TRACE(c.background);
    // Keyboard focus can be given only to a component that is showing in a window, so the box is
    // put in one before it grabs the focus.
    gui_test::focus_window_t window(200, 50);
    combobox_t box("box");
    box.setBounds(0, 0, 120, 24);
    box.setColour(juce::ComboBox::backgroundColourId, juce::Colour(c.background));
    box.setWantsKeyboardFocus(true);
    window.addAndMakeVisible(box);
    auto ring = [&] {
      // The box is 120 by 24, drawn four times larger on a clear image. Calling paintOverChildren
      // directly leaves out the background and text, so what has alpha here is the ring.
      juce::Image image(juce::Image::ARGB, 480, 96, true);
      juce::Graphics g(image);
      g.addTransform(juce::AffineTransform::scale(4.0f));
      box.paintOverChildren(g);
      return image;
    };
    // Pixel 240,2 is the middle of the top edge, half a pixel down in the box's own units. It has
    // to be clear before the focus is taken, so this check must precede grabKeyboardFocus.
    EXPECT_EQ(ring().getPixelAt(240, 2).getAlpha(), 0);
    box.grabKeyboardFocus();
    ASSERT_TRUE(box.hasKeyboardFocus(false));
    const juce::Colour edge = ring().getPixelAt(240, 2);
    EXPECT_NEAR(edge.getAlpha(), 0xE6, 1);
    // The ring contrasts with the background: black on the light 0xc0 grey, white on the dark 0x30
    // one, both at alpha 0xE6, which is 230 of 255.
    EXPECT_NEAR(edge.getRed(), c.ring_red, 2);
  }
}

}  // namespace
