// A modal child window opens its combo box's menu, and a real click on the X server picks an item.
// Alone in its program: a fresh X server and a fresh JUCE, with no mouse state left by other cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plug-in/gui_components/combobox.h"
#include "plug-in/gui_components/lf_tarnel.h"
#include "tests/plug-in/gui_components/child_fixture.h"

namespace {

using gui_test::child_fixture;
using gui_test::pump;
using gui_test::pump_until;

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
  // JUCE learns where a window inside another one is on the screen only from that window's own
  // events: until one comes, it may place the menu as if the editor stood at the screen's corner.
  // A user's pointer enters the window before it clicks the box; so does this one, over the box.
  const juce::Point<int> over_box = x.root_position(window->getWindowHandle()) + box.getBounds().getCentre();
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(over_box.x) + " " + std::to_string(over_box.y)).c_str()), 0);
  ASSERT_TRUE(pump_until([&] { return settled(*window); })) << "JUCE never learnt where the window is: "
      << window->getScreenPosition().toString() << " against the server's " << x.root_position(window->getWindowHandle()).toString();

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
