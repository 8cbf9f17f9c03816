// Layout blocks: the placement rule, the resize path, outlines and corners.
#include <gtest/gtest.h>

#include <stdexcept>

#include "plug-in/gui_components/component.h"
#include "plug-in/gui_components/kit_failure.h"
#include "tests/log_capture.h"
#include "tests/plug-in/gui_components/gui_test_env.h"

namespace {

// Both lines carry values from the odd child of the unsupported justification case: its type 33
// and its name. Change either there and this text has to follow, or the counts drop to 0.
const char* const k_line1 = "ui_row_it::set_position - justification type: 33 is not implemented, component name: odd";
// The part after "message: " is the same text the thrown exception returns from what().
const char* const k_line2 = "helper::inspector - message: justification type is not implemented";

// A row takes its gap plus its height from the free area: 20, then 5 + 30, then 5 + 40 use up
// exactly 100. That puts the second row at 20 + 5 = 25 and the third at 55 + 5 = 60, and leaves a
// free area of height 0 at y = 100.
TEST(gui_blocks, rows_gaps_and_a_row_past_the_end) {
  component_t root("root");
  root.setSize(100, 100);
  auto r1 = root.add_row(20, 0);
  auto r2 = root.add_row(30, 5);
  auto r3 = root.add_row(40, 5);
  EXPECT_EQ(r1->component->getBounds(), juce::Rectangle<int>(0, 0, 100, 20));
  EXPECT_EQ(r2->component->getY(), 25);
  EXPECT_EQ(r3->component->getY(), 60);
  EXPECT_EQ(root.free_area, juce::Rectangle<int>(0, 100, 100, 0));

  auto r4 = root.add_row(40, 5);  // cell of height 0 at y = 100, placed by its gap margin
  // The row keeps its full height of 40 although nothing is free, so it hangs below the root
  // instead of being squeezed.
  EXPECT_EQ(r4->component->getBounds(), juce::Rectangle<int>(0, 105, 100, 40));
  EXPECT_EQ(root.free_area, juce::Rectangle<int>(0, 100, 100, 0));
  EXPECT_EQ(root.children.size(), 4u);
  // Blocks made by add_row are held as shared; a block passed in by raw pointer is not, as the
  // placement table checks.
  EXPECT_TRUE(root.children[0].is_shared);
}

// Gap and width ask for 10 + 50 = 60 of 40 pixels. The free area stops at width 0 with its x at
// the right edge, 40, and never turns negative.
TEST(gui_blocks, column_wider_than_the_free_width) {
  component_t root("root");
  root.setSize(40, 100);
  auto column = root.add_column(50, 10);
  EXPECT_EQ(root.free_area.getWidth(), 0);
  EXPECT_EQ(root.free_area.getX(), 40);
  EXPECT_EQ(column->component->getBounds(), juce::Rectangle<int>(10, 0, 50, 100));  // left by its gap, own width
}

// The justification is a sum of juce::Justification flags: 1 left, 2 right, 4 centred across, 8
// top, 16 bottom, 32 centred down. An axis without a flag is centred, so plain 1 in a parent 50
// high gives y = 25 - 5 = 20.
struct placement_case {
  const char* name;
  int parent_w, parent_h, child_w, child_h;
  int justification, margin_left, margin_right, margin_top, margin_bottom;
  int x, y;
};

// An edge flag counts only the margin on its own side: right with margin 3 gives 100 - 10 - 3 =
// 87. Centring halves parent and child separately, in integers: the odd sizes row gives x = 101 /
// 2 - (10 + 1 - 0) / 2 = 50 - 5 = 45.
TEST(gui_blocks, free_child_placement_table) {
  const placement_case cases[] = {
      {"left", 100, 50, 10, 10, 1, 0, 0, 0, 0, 0, 20},
      {"right", 100, 50, 10, 10, 2, 0, 3, 0, 0, 87, 20},
      {"top", 100, 50, 10, 10, 8, 0, 0, 4, 0, 45, 4},
      {"topLeft", 100, 50, 10, 10, 9, 2, 0, 4, 0, 2, 4},
      {"topRight", 100, 50, 10, 10, 10, 0, 0, 0, 0, 90, 0},
      {"centredTop", 100, 50, 10, 10, 12, 0, 0, 0, 0, 45, 0},
      {"bottom", 100, 50, 10, 10, 16, 0, 0, 0, 6, 45, 34},
      {"bottomLeft", 100, 50, 10, 10, 17, 0, 0, 0, 0, 0, 40},
      {"bottomRight", 100, 50, 10, 10, 18, 0, 0, 0, 0, 90, 40},
      {"centredRight", 100, 100, 10, 10, 34, 0, 0, 0, 0, 90, 45},
      {"centred", 100, 100, 20, 20, 36, 0, 0, 0, 0, 40, 40},
      // (10 + 0 - 15) / 2 truncates toward zero: -2, so x = 50 + 2.
      {"centred, negative half", 100, 30, 10, 10, 36, 15, 0, 0, 0, 52, 10},
      {"centred, odd sizes", 101, 31, 10, 10, 36, 0, 1, 0, 0, 45, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    component_t root("root");
    root.setSize(c.parent_w, c.parent_h);
    component_t child("child");
    child.setSize(c.child_w, c.child_h);
    child.type = c.justification;
    child.margin_t::left = c.margin_left;
    child.margin_t::right = c.margin_right;
    child.margin_t::top = c.margin_top;
    child.margin_t::bottom = c.margin_bottom;
    root.add_child_block(&child);
    EXPECT_EQ(child.getPosition(), juce::Point<int>(c.x, c.y));
    EXPECT_FALSE(root.children[0].is_shared);
  }
}

// A block that is neither row nor column is centred in the whole parent, (100 - 20) / 2 = 40, and
// not in the strip of 10 pixels that the row of 90 left over.
TEST(gui_blocks, free_child_ignores_what_rows_took) {
  component_t root("root");
  root.setSize(100, 100);
  root.add_row(90, 0);
  component_t child("child");
  child.setSize(20, 20);
  root.add_child_block(&child);
  EXPECT_EQ(child.getPosition(), juce::Point<int>(40, 40));
}

TEST(gui_blocks, gap_overwrites_the_leading_margin) {
  component_t root("root");
  root.setSize(100, 100);
  component_t row("row"), column("column");
  row.setSize(10, 10);
  // Flow 0 makes the block a row, whose leading margin is the top one; flow 1 below makes a
  // column, whose leading margin is the left one.
  row.flow = 0;
  row.gap = 3;
  row.margin_t::top = 7;
  column.setSize(10, 10);
  column.flow = 1;
  column.gap = 4;
  column.margin_t::left = 9;
  root.add_child_block(&row).add_child_block(&column);
  EXPECT_EQ(row.margin_t::top, 3);
  EXPECT_EQ(column.margin_t::left, 4);
  // The resize runs the layout again. The margin must stay 3, which shows that the gap is assigned
  // each time and not added to it.
  root.setSize(100, 120);
  EXPECT_EQ(row.margin_t::top, 3);
}

TEST(gui_blocks, unsupported_justification_throws_at_construction_and_only_logs_on_resize) {
  log_capture_t log;
  component_t root("root");
  root.setSize(100, 100);
  component_t child("odd");
  child.setSize(10, 10);
  child.setTopLeftPosition(3, 4);
  child.type = 33;
  // A plain try block, because EXPECT_THROW would check the type but not the text.
  try {
    root.add_child_block(&child);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "justification type is not implemented");
  }
  EXPECT_EQ(gui_test::count_lines(log.text(), k_line1), 1);
  EXPECT_EQ(gui_test::count_lines(log.text(), k_line2), 1);
  // The child is registered before its placement throws, so it stays in the list and a later
  // resize meets it again.
  EXPECT_EQ(root.children.size(), 1u);
  EXPECT_EQ(child.getPosition(), juce::Point<int>(3, 4));

  // The resize path goes through the same failing placement and logs both lines once more, but the
  // exception must not escape from setSize.
  EXPECT_NO_THROW(root.setSize(120, 100));
  EXPECT_EQ(gui_test::count_lines(log.text(), k_line1), 2);
  EXPECT_EQ(gui_test::count_lines(log.text(), k_line2), 2);
  EXPECT_EQ(child.getPosition(), juce::Point<int>(3, 4));

  // Called directly, align_child_block does throw. 4 and 32 centre one axis only, 20 is bottom
  // plus centred across, and 0 has no flag at all.
  for (int bad : {0, 4, 20, 32}) {
    child.type = bad;
    EXPECT_THROW(root.align_child_block(&child), std::runtime_error) << bad;
  }
}

TEST(gui_blocks, a_move_without_resize_lays_nothing_out) {
  component_t root("root");
  root.setBounds(0, 0, 100, 100);
  component_t child("child");
  child.setSize(10, 10);
  root.add_child_block(&child);
  child.setTopLeftPosition(1, 1);
  // Same size, new place: the child keeps the position set by hand. Only the later change of
  // height lays it out again, at (100 - 10) / 2 = 45 and (80 - 10) / 2 = 35, relative to the
  // parent.
  root.setBounds(20, 30, 100, 100);
  EXPECT_EQ(child.getPosition(), juce::Point<int>(1, 1));
  root.setBounds(20, 30, 100, 80);
  EXPECT_EQ(child.getPosition(), juce::Point<int>(45, 35));
}

// Covers the shared and the raw pointer overload; the chained call shows that a null still returns
// the block.
TEST(gui_blocks, null_child_is_ignored) {
  component_t root("root");
  root.add_child_block(std::shared_ptr<block_t>()).add_child_block(static_cast<block_t*>(nullptr));
  EXPECT_TRUE(root.children.empty());
}

TEST(gui_blocks, each_corner_bit_rounds_only_its_corner) {
  struct corner_case {
    int bit;
    int x, y;
  };
  // The bits run clockwise from the top left. The far pixels are at 39, the last one of a block 40
  // wide, and a radius of 8 leaves a corner pixel entirely outside the arc, hence alpha 0.
  const corner_case cases[] = {{1, 0, 0}, {2, 39, 0}, {4, 39, 39}, {8, 0, 39}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bit);
    component_t block("block");
    block.setSize(40, 40);
    block.background = juce::Colours::red;
    block.set_rounded(8.0f, c.bit);
    const juce::Image image = gui_test::snapshot(block);
    for (const auto& other : cases) {
      const juce::uint8 alpha = image.getPixelAt(other.x, other.y).getAlpha();
      if (other.bit == c.bit) {
        EXPECT_EQ(alpha, 0) << "corner " << other.bit;
      } else {
        EXPECT_GT(alpha, 240) << "corner " << other.bit;  // square: the edge pixel is covered
      }
    }
  }
}

// Tells a rounded outline from a square one by its elements, since both have the same bounds.
bool has_curves(const juce::Path& path) {
  juce::Path::Iterator it(path);
  while (it.next()) {
    if (it.elementType == juce::Path::Iterator::cubicTo || it.elementType == juce::Path::Iterator::quadraticTo) return true;
  }
  return false;
}

TEST(gui_blocks, radius_threshold_and_rounding_setter) {
  component_t block("block");
  block.setSize(40, 20);
  block.corners = 15;
  EXPECT_FALSE(has_curves(block.get_outline_path(juce::Rectangle<int>(), 0.09f, false)));
  EXPECT_TRUE(has_curves(block.get_outline_path(juce::Rectangle<int>(), 0.2f, false)));
  // The threshold itself, 0.1, already rounds.
  EXPECT_TRUE(has_curves(block.get_outline_path(juce::Rectangle<int>(), 0.1f, false)));
  // An empty rectangle stands for the block's own bounds, 40 by 20; any other is used as given.
  EXPECT_EQ(block.get_outline_path(juce::Rectangle<int>(), 0.0f, false).getBounds(), juce::Rectangle<float>(0, 0, 40, 20));
  EXPECT_EQ(block.get_outline_path(juce::Rectangle<int>(0, 0, 5, 6), 0.0f, false).getBounds(), juce::Rectangle<float>(0, 0, 5, 6));
  block.corners = 0;
  EXPECT_FALSE(has_curves(block.get_outline_path(juce::Rectangle<int>(), 4.0f, false)));
  // The last argument rounds the outline even with no corner bit set.
  EXPECT_TRUE(has_curves(block.get_outline_path(juce::Rectangle<int>(), 4.0f, true)));

  // Corner bits add up over calls, 1 | 2 = 3, while the radius is the last one given. Passing 0 as
  // the bits clears both, whatever the radius.
  block.set_rounded(5.0f, 1);
  block.set_rounded(6.0f, 2);
  EXPECT_EQ(block.radius, 6.0f);
  EXPECT_EQ(block.corners, 3);
  block.set_rounded(6.0f, 0);
  EXPECT_EQ(block.radius, 0.0f);
  EXPECT_EQ(block.corners, 0);
}

TEST(gui_blocks, component_paints_background_or_only_its_callback) {
  component_t block("block");
  block.setSize(10, 10);
  // With no background set, nothing is painted and the pixel stays fully transparent.
  EXPECT_EQ(gui_test::argb(gui_test::snapshot(block), 5, 5), 0u);
  block.background = juce::Colours::blue;
  EXPECT_EQ(gui_test::argb(gui_test::snapshot(block), 5, 5), juce::Colours::blue.getARGB());
  block.paint_callback = [](juce::Graphics& g) { g.fillAll(juce::Colours::green); };
  EXPECT_EQ(gui_test::argb(gui_test::snapshot(block), 5, 5), juce::Colours::green.getARGB());
}

TEST(gui_blocks, inspector_logs_and_throws) {
  log_capture_t log;
  EXPECT_THROW(helper::inspector("boom"), std::runtime_error);
  EXPECT_TRUE(log.contains("helper::inspector - message: boom"));
}

}  // namespace
