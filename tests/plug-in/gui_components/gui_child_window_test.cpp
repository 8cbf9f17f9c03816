// Child windows on a private X server: placement over the owner, the X parent, confined drags,
// following the owner, show, hide and deinit, the headless case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plug-in/engine/desktop_utils.h"
#include "plug-in/gui_components/child_window.h"
#include "plug-in/gui_components/message.h"
#include "tests/plug-in/gui_components/child_fixture.h"

namespace {

using gui_test::child_fixture;
using gui_test::pump;
using gui_test::pump_until;

// The window is 300 by 150, so centring it over the 600 by 850 editor gives the offset (300 / 2,
// 700 / 2) = (150, 350). Added to the editor's place at (100, 100), that is (250, 450) on the
// screen, which JUCE and the X server must both report.
TEST_F(child_fixture, shown_centred_inside_the_owners_x_window) {
  window->show();
  ASSERT_TRUE(window->isOnDesktop());
  pump(100);
  EXPECT_EQ(window->offset, juce::Point<int>(150, 350));
  EXPECT_EQ(window->owner_position, juce::Point<int>(100, 100));
  EXPECT_EQ(window->screen_position(), juce::Point<int>(250, 450));
  EXPECT_EQ(x.root_position(window->getWindowHandle()), juce::Point<int>(250, 450));
  EXPECT_EQ(x.parent_of(window->getWindowHandle()), reinterpret_cast<::Window>(editor->getWindowHandle()));
  EXPECT_EQ(shared::attached_parent(window->getWindowHandle()), editor->getWindowHandle());
}

TEST_F(child_fixture, drag_confined_to_the_owner_and_followed_after_a_move) {
  window->show();
  pump(100);
  auto* peer = window->getPeer();
  ASSERT_NE(peer, nullptr);
  // Each call of mouse() moves this time on by 30 ms, so the events arrive in order.
  juce::int64 t = juce::Time::currentTimeMillis();
  mouse(peer, {150, 20}, false, t);
  mouse(peer, {150, 20}, true, t);
  // Positions are relative to the window, not the screen. The drag stops where the window's far
  // edges meet the owner's, at (400, 800).
  mouse(peer, {1000, 2000}, true, t);  // far right of and below the owner
  pump(50);
  EXPECT_EQ(window->screen_position(), juce::Point<int>(100 + 600 - 300, 100 + 850 - 150));
  mouse(peer, {-1000, -1000}, true, t);  // far left of and above it
  pump(50);
  EXPECT_EQ(window->screen_position(), juce::Point<int>(100, 100));
  EXPECT_EQ(x.root_position(window->getWindowHandle()), juce::Point<int>(100, 100));
  mouse(peer, {30, 40}, true, t);
  mouse(peer, {30, 40}, false, t);
  pump(50);
  // Read only after the release: this is the distance to the owner that the window must keep when
  // the editor moves.
  const juce::Point<int> offset = window->offset;
  EXPECT_TRUE(window->follow_owner);
  EXPECT_EQ(window->screen_position() - juce::Point<int>(100, 100), offset);

  editor->setTopLeftPosition(200, 160);
  // The server moves the editor with a delay; the child's place means nothing before that.
  ASSERT_TRUE(pump_until([&] { return x.root_position(editor->getWindowHandle()) == juce::Point<int>(200, 160); }));
  pump(100);
  EXPECT_EQ(x.root_position(window->getWindowHandle()), juce::Point<int>(200, 160) + offset);
}

TEST_F(child_fixture, show_hide_and_deinit) {
  window->show();
  pump(50);
  window->move_on_screen({120, 130});
  window->show();  // already visible: not centred again
  // Centring again would have put it back at (250, 450).
  EXPECT_EQ(window->screen_position(), juce::Point<int>(120, 130));

  gui_test::x_window other(800, 100, 300, 300);
  juce::Label a, b;
  a.setBounds(10, 10, 60, 20);
  b.setBounds(10, 10, 60, 20);
  editor->addAndMakeVisible(a);
  other.addAndMakeVisible(b);
  message_t::launch("in this editor", &a, false, {0, 0}, juce::Colours::white);
  message_t::launch("in another", &b, false, {0, 0}, juce::Colours::white);
  EXPECT_EQ(message_t::live().size(), 2u);
  // Hiding closes every live message, including the one over a label in another window.
  window->hide();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(message_t::live().empty());

  // Clears the window's owner, after which show() does nothing. TearDown calls deinit for the same
  // editor again, so a second call has to be harmless.
  child_window_t::deinit(editor.get());
  EXPECT_EQ(window->owner, nullptr);
  window->show();
  EXPECT_FALSE(window->isVisible());
  // The labels are locals of this case, while the editor lives on until TearDown.
  editor->removeChildComponent(&a);
  other.removeChildComponent(&b);
}

// An owner whose peer has no native handle gives the window nothing to attach to, so show() must
// leave it hidden and off the desktop, not open it as a window of its own.
TEST_F(child_fixture, no_native_window_no_show) {
  gui_test::focus_window_t headless(600, 850);  // a peer without a native window
  child_window_t w("w");
  w.init(&headless);
  w.show();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.isOnDesktop());
  child_window_t::deinit(&headless);
}


}  // namespace
