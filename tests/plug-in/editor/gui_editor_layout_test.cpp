// The shared layout record: its values, its use count over open editors, and the font check.
#include "tests/plug-in/editor/editor_test_env.h"

namespace {

using editor_test::desktop;
using editor_test::instance_t;

TEST(layout, values) {
  const layout_t l;
  EXPECT_EQ(l.i(1), 600);
  // The window height is the one figure here that depends on the build variant.
  EXPECT_EQ(l.i(2), TARNEL_MIDI_VARIANT ? 850 : 765);
  EXPECT_EQ(l.i(13), 11);
  EXPECT_EQ(l.i(30), 10);
  EXPECT_EQ(l.c(2).getARGB(), 0xff272728u);
  EXPECT_EQ(l.c(22).getARGB(), 0xff1b1a1au);
  EXPECT_EQ(l.f(3).getTypefaceName(), "Nimbus Sans");
  EXPECT_EQ(l.f(3).getTypefaceStyle(), "Regular");
  EXPECT_NEAR(l.f(3).getHeightInPoints(), 13.32f, 0.01f);
  EXPECT_EQ(l.f(6).getTypefaceStyle(), "Bold");
  EXPECT_NEAR(l.f(6).getHeightInPoints(), 13.44f, 0.01f);
  EXPECT_NEAR(l.f(1).getHeightInPoints(), 16.65f, 0.01f);
  EXPECT_NEAR(l.f(5).getHeightInPoints(), 10.08f, 0.01f);
}

TEST(layout, one_record_while_editors_are_open) {
  // The counts below start from zero, so no editor of an earlier test may still be open.
  ASSERT_EQ(g_layout, nullptr);
  auto a = std::make_unique<instance_t>();
  auto b = std::make_unique<instance_t>();
  // A weak pointer leaves the use count alone and can still tell later whether the record was
  // freed.
  std::weak_ptr<layout_t> first = g_layout;
  EXPECT_EQ(g_layout_num, 2);
  EXPECT_EQ(first.use_count(), 3);  // g_layout and one copy per editor
  a->close();
  EXPECT_EQ(g_layout.get(), first.lock().get());
  b->close();
  EXPECT_EQ(g_layout, nullptr);
  // Shows that neither editor kept a copy after closing.
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(g_layout_num, 0);
  // Opening again after the last close has to build a new record and restart the count at 1.
  a->open();
  ASSERT_NE(g_layout, nullptr);
  EXPECT_EQ(g_layout_num, 1);
  a->close();
}

TEST(layout, font_check_once_per_record) {
  const std::string text =
      "The system font \"Nimbus Sans\" is not found, GUI may be incorrect. Please install the font manually.";
  desktop().boxes.clear();
  {
    instance_t present;
    EXPECT_TRUE(desktop().boxes.empty());
  }
  // The family list is shared between tests, so it is kept here and put back at the end.
  const juce::StringArray installed = desktop().families;
  // Near misses only: a longer name and one in lower case, neither of which may pass for the font.
  desktop().families = {"DejaVu Sans", "Nimbus Sans Narrow", "nimbus sans"};
  {
    auto first = std::make_unique<instance_t>();
    ASSERT_EQ(desktop().boxes.size(), 1u);
    EXPECT_EQ(desktop().boxes[0].title, "Font error");
    EXPECT_EQ(desktop().boxes[0].text, text);
    // Shares the record the first editor made, so no second check runs and the count stays at 1.
    instance_t second;
    EXPECT_EQ(desktop().boxes.size(), 1u);
  }
  {
    // Both editors are gone by now, so this one makes a new record and the check warns again.
    instance_t again;
    EXPECT_EQ(desktop().boxes.size(), 2u);
  }
  desktop().families = installed;
}

}  // namespace
