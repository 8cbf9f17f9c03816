// Pop-up messages on a private X server: one per text, clicks, placement, no window, closing an
// editor's messages; the Linux font table.
#include <gtest/gtest.h>

#include "plug-in/gui_components/gui_fonts.h"
#include "plug-in/gui_components/message.h"
#include "tests/plug-in/gui_components/gui_x_test_util.h"

namespace {

using gui_test::pump;
using gui_test::pump_until;

// live() also holds messages without a desktop window, hence the extra condition; each match adds
// 1.
int on_desktop(const juce::String& text) {
  int n = 0;
  for (auto* m : message_t::live()) n += m->isOnDesktop() && m->text == text;
  return n;
}

// Returns the first live message with this text, on the desktop or not, or null. The pointer is
// borrowed: a message deletes itself by timer, so don't use it after pumping long enough for that.
message_t* find(const juce::String& text) {
  for (auto* m : message_t::live())
    if (m->text == text) return m;
  return nullptr;
}

struct message_fixture : ::testing::Test {
  std::unique_ptr<gui_test::x_window> editor;
  juce::Label anchor;
  void SetUp() override {
    editor = std::make_unique<gui_test::x_window>(50, 50, 600, 850);
    anchor.setBounds(100, 200, 60, 20);
    editor->addAndMakeVisible(anchor);
  }
  // The messages go first, while the window they belong to still exists; live() is shared by all
  // tests, so a leftover would upset the next one's counts. The anchor is a fixture member that
  // outlives the window and is detached before the window is destroyed.
  void TearDown() override {
    message_t::close_all(editor.get());
    editor->removeChildComponent(&anchor);
    editor.reset();
  }
};

TEST_F(message_fixture, one_per_text_until_deleted) {
  message_t::launch("select file to play", &anchor, false, {0, 0}, juce::Colours::white);
  message_t::launch("select file to play", &anchor, false, {0, 0}, juce::Colours::white);
  EXPECT_EQ(on_desktop("select file to play"), 1);
  EXPECT_EQ(message_t::live().size(), 1u);
  message_t* m = find("select file to play");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->getName(), "message_t - select file to play");
  EXPECT_TRUE(m->isVisible());
  // The click is handed straight to the component, with no X event involved. It hides the message
  // at once but does not delete it.
  m->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0, 0, 0, 0, 0, m, m, juce::Time(), {},
                                juce::Time(), 1, false));
  EXPECT_FALSE(m->isVisible());
  // The hidden message still occupies its text, so this launch adds no second one.
  message_t::launch("select file to play", &anchor, false, {0, 0}, juce::Colours::white);  // still waiting for its timer
  EXPECT_EQ(message_t::live().size(), 1u);
  // Deletion needs the message loop to run; only after it is the same text free for a new message.
  ASSERT_TRUE(pump_until([] { return message_t::live().empty(); }, 4000));
  message_t::launch("select file to play", &anchor, false, {0, 0}, juce::Colours::white);
  EXPECT_EQ(on_desktop("select file to play"), 1);
}

TEST_F(message_fixture, placed_centred_under_the_anchor) {
  message_t::launch("no file to delete", &anchor, false, {0, 0}, juce::Colours::white);
  message_t* m = find("no file to delete");
  ASSERT_NE(m, nullptr);
  // In the editor's coordinates: x = 100 + (60 - width) / 2, y = 200 + 20 + 5; for a 120-px
  // message that is (70, 225).
  EXPECT_EQ(m->getPosition(), juce::Point<int>(100 + (60 - m->getWidth()) / 2, 225));
  // The text width in the message font plus 20 px. It is measured, not fixed, so the expected x
  // above depends on it too.
  EXPECT_EQ(m->getWidth(), gui_fonts::message_font().getStringWidth("no file to delete") + 20);
  // Gives the X server time to map and place the window before its position is read back.
  pump(100);
  gui_test::x_display x;
  // The editor's window is at (50, 50) on the root, so a message at y = 225 in the editor has to
  // appear at 275 on the screen.
  EXPECT_EQ(x.root_position(m->getWindowHandle()), juce::Point<int>(50 + m->getX(), 50 + 225));
  // The offset is added to the usual place: y = 200 + 20 - 32 + 5 = 193, which is above the
  // anchor.
  message_t::launch("please select external input", &anchor, false, {140, -32}, juce::Colours::white);
  message_t* shifted = find("please select external input");
  ASSERT_NE(shifted, nullptr);
  EXPECT_EQ(shifted->getY(), 200 + 20 - 32 + 5);
}

TEST_F(message_fixture, without_a_window_gone_after_100_ms) {
  juce::Label loose;  // no top-level on the desktop
  loose.setBounds(0, 0, 50, 20);
  // Taken before the launch, so the time measured later is never shorter than the message's age:
  // below 90 ms, its 100 ms cannot be over yet.
  const double launched_ms = juce::Time::getMillisecondCounterHiRes();
  message_t::launch("please select external output", &loose, false, {0, 0}, juce::Colours::white);
  ASSERT_EQ(message_t::live().size(), 1u);
  EXPECT_FALSE(message_t::live()[0]->isOnDesktop());
  EXPECT_FALSE(message_t::live()[0]->isVisible());
  pump(60);
  // Still there before its 100 ms, when the loop came back in time to tell (a busy machine may not).
  if (juce::Time::getMillisecondCounterHiRes() - launched_ms < 90) EXPECT_EQ(message_t::live().size(), 1u);
  ASSERT_TRUE(pump_until([] { return message_t::live().empty(); }, 1000));
}

TEST_F(message_fixture, close_all_removes_only_that_editors_messages) {
  gui_test::x_window other(700, 50, 300, 300);
  juce::Label b;
  b.setBounds(10, 10, 60, 20);
  other.addAndMakeVisible(b);
  message_t::launch("mine", &anchor, false, {0, 0}, juce::Colours::white);
  message_t::launch("theirs", &b, false, {0, 0}, juce::Colours::white);
  // No pumping follows: the messages of this editor must be gone on return, since the editor may
  // be destroyed right afterwards. Those anchored in another window stay.
  message_t::close_all(editor.get());
  EXPECT_EQ(find("mine"), nullptr);
  ASSERT_NE(find("theirs"), nullptr);
  message_t::close_all(&other);
  EXPECT_TRUE(message_t::live().empty());
  other.removeChildComponent(&b);
}

TEST(gui_fonts, linux_table) {
  EXPECT_EQ(gui_fonts::family(), "Nimbus Sans") << "fonts-urw-base35 missing (scripts/deps)";
  const juce::Font common = gui_fonts::regular(12.0f, 13.32f);
  EXPECT_EQ(common.getTypefaceName(), "Nimbus Sans");
  EXPECT_EQ(common.getTypefaceStyle(), "Regular");
  EXPECT_EQ(gui_fonts::bold(12.0f, 13.44f).getTypefaceStyle(), "Bold");
  // The tight fixed-width texts of the editor, each in the font that shows it.
  struct width_case {
    juce::Font font;
    const char* text;
    float width;
  };
  const juce::Font small = gui_fonts::regular(10.0f, 11.1f);
  for (const width_case& c : {width_case{small, "Assign input and output to measure roundtrip latency", 241.6f},
                              width_case{common, "Midi Clock", 57.1f}, width_case{common, "Auto Latency", 72.3f}}) {
    // Half a pixel of tolerance absorbs rounding, while a font with other metrics fails here even
    // if its name and style look right.
    EXPECT_NEAR(c.font.getStringWidthFloat(c.text), c.width, 0.5f) << c.text;
  }
  EXPECT_EQ(gui_fonts::message_font().getHeight(), 19.0f);
}

}  // namespace
