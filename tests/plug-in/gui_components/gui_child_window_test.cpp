// Child windows on a private X server: placement over the owner, the X parent, confined drags,
// following the owner, show, hide and deinit, the headless case, a modal window's own menu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plug-in/engine/desktop_utils.h"
#include "plug-in/gui_components/child_window.h"
#include "plug-in/gui_components/combobox.h"
#include "plug-in/gui_components/lf_tarnel.h"
#include "plug-in/gui_components/message.h"
#include "tests/plug-in/gui_components/gui_x_test_util.h"

namespace {

using gui_test::pump;
using gui_test::pump_until;

struct child_fixture : ::testing::Test {
  gui_test::x_display x;
  std::unique_ptr<gui_test::x_window> editor;
  std::unique_ptr<child_window_t> window;
  void SetUp() override {
    ASSERT_NE(x.d, nullptr) << "needs a display: run under scripts/with-x";
    editor = std::make_unique<gui_test::x_window>(100, 100, 600, 850);
    window = std::make_unique<child_window_t>("settings");
    window->background = juce::Colours::darkgrey;
    window->init(editor.get());
  }
  void TearDown() override {
    child_window_t::deinit(editor.get());
    window.reset();
    editor.reset();
  }
  void mouse(juce::ComponentPeer* peer, juce::Point<float> at, bool down, juce::int64& t) {
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                           down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t += 30);
  }
};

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
  juce::int64 t = juce::Time::currentTimeMillis();
  mouse(peer, {150, 20}, false, t);
  mouse(peer, {150, 20}, true, t);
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
  const juce::Point<int> offset = window->offset;
  EXPECT_TRUE(window->follow_owner);
  EXPECT_EQ(window->screen_position() - juce::Point<int>(100, 100), offset);

  editor->setTopLeftPosition(200, 160);
  ASSERT_TRUE(pump_until([&] { return x.root_position(editor->getWindowHandle()) == juce::Point<int>(200, 160); }));
  pump(100);
  EXPECT_EQ(x.root_position(window->getWindowHandle()), juce::Point<int>(200, 160) + offset);
}

TEST_F(child_fixture, show_hide_and_deinit) {
  window->show();
  pump(50);
  window->move_on_screen({120, 130});
  window->show();  // already visible: not centred again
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
  window->hide();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(message_t::live().empty());

  child_window_t::deinit(editor.get());
  EXPECT_EQ(window->owner, nullptr);
  window->show();
  EXPECT_FALSE(window->isVisible());
  editor->removeChildComponent(&a);
  other.removeChildComponent(&b);
}

TEST_F(child_fixture, no_native_window_no_show) {
  gui_test::focus_window_t headless(600, 850);  // a peer without a native window
  child_window_t w("w");
  w.init(&headless);
  w.show();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.isOnDesktop());
  child_window_t::deinit(&headless);
}

TEST_F(child_fixture, modal_window_opens_its_own_menu) {
  lf_tarnel_t lf;
  editor->setLookAndFeel(&lf);
  window->init(editor.get());
  EXPECT_EQ(&window->getLookAndFeel(), &lf);
  combobox_t box("device");
  // Runs on every way out of the case, a failed assertion included.
  struct undo_t {
    child_fixture& f;
    combobox_t& box;
    ~undo_t() {
      f.window->hide();
      f.window->removeChildComponent(&box);
      f.window->setLookAndFeel(nullptr);
      f.editor->setLookAndFeel(nullptr);
    }
  } undo{*this, box};
  box.set_font(juce::Font(13.32f));
  box.setBounds(20, 20, 200, 24);
  box.addItem("One", 1);
  box.addItem("Two", 2);
  box.addItem("Three", 3);
  box.setSelectedId(1, juce::dontSendNotification);
  window->addAndMakeVisible(box);
  window->set_modal(true);
  window->show();
  pump(100);
  ASSERT_TRUE(window->isCurrentlyModal());

  box.showPopup();
  // The menu may be dismissed while the loop runs: hold it weakly, so that is a failure, not a crash.
  juce::Component::SafePointer<juce::Component> menu;
  ASSERT_TRUE(pump_until([&] {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
      if (desktop.getComponent(i)->getName() == "menu") menu = desktop.getComponent(i);
    return menu != nullptr && menu->isShowing();
  }));
  pump(300);  // the menu ignores clicks for its first moments
  ASSERT_NE(menu.getComponent(), nullptr) << "the menu was dismissed before the click";
  // A real pointer on the X server: over the third item, then a click.
  const juce::Rectangle<int> r = menu->getScreenBounds();
  const juce::Point<int> third(r.getX() + 60, r.getY() + r.getHeight() * 5 / 6);
  const std::string move = "xdotool mousemove " + std::to_string(third.x) + " " + std::to_string(third.y);
  ASSERT_EQ(std::system(move.c_str()), 0);
  pump(200);
  ASSERT_EQ(std::system("xdotool click 1"), 0);
  ASSERT_TRUE(pump_until([&] { return box.getSelectedId() == 3; }));
}

}  // namespace
