// The editor's frame on a private X server, inside a host window as a host holds it: its size, the
// pop-ups it saves and re-opens, the modal menus it dismisses, the move timer, and notifications
// racing its destruction.
#define GUI_TEST_WITH_X 1
#include "tests/plug-in/editor/editor_test_env.h"
// After gtest and JUCE: Xlib's macros would break their headers.
#include "tests/plug-in/gui_components/gui_x_test_util.h"

#include <atomic>
#include <thread>

namespace {

using gui_test::pump;
using gui_test::pump_until;

// A host's window holding one processor's editor at its top-left corner.
struct hosted_t {
  std::unique_ptr<plugin_processor_t> processor = std::make_unique<plugin_processor_t>();
  std::unique_ptr<gui_test::x_window> host;
  std::unique_ptr<plugin_editor_t> editor;

  hosted_t(int x, int y) : host(std::make_unique<gui_test::x_window>(x, y, 600, 850)) { open(); }
  ~hosted_t() {
    close();
    host.reset();
    processor.reset();
  }
  void open() {
    editor.reset(dynamic_cast<plugin_editor_t*>(processor->createEditor()));
    ASSERT_NE(editor, nullptr);
    host->addAndMakeVisible(*editor);
    host->repaint();
    ASSERT_TRUE(pump_until([&] { return editor->restored_windows(); }));
    pump(50);
  }
  void close() {
    if (editor == nullptr) return;
    editor.reset();
    pump(20);
  }
  juce::Point<int> origin() const { return host->getScreenPosition(); }
};

// Drags pop-up `w` by `d` through its own peer, as the mouse would.
void drag(child_window_t& w, juce::Point<int> d) {
  auto* peer = w.getPeer();
  ASSERT_NE(peer, nullptr);
  juce::int64 t = juce::Time::currentTimeMillis();
  auto ev = [&](juce::Point<int> at, bool down) {
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(),
                           down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t += 30);
  };
  const juce::Point<int> grab(150, 8);
  ev(grab, false);
  ev(grab, true);
  ev(grab + d, true);
  ev(grab + d, false);
  pump(50);
}

TEST(frame, size_and_no_resize_corner) {
  hosted_t h(100, 100);
  EXPECT_EQ(h.editor->getWidth(), 600);
  EXPECT_EQ(h.editor->getHeight(), 850);
  EXPECT_FALSE(h.editor->isResizable());
  for (auto* child : h.editor->getChildren()) EXPECT_EQ(dynamic_cast<juce::ResizableCornerComponent*>(child), nullptr);
}

TEST(frame, an_open_popup_comes_back_at_its_offset) {
  gui_test::x_display x;
  hosted_t h(100, 100);
  child_window_t& w = h.editor->components.ext_in_window;
  w.show();
  pump(100);
  ASSERT_TRUE(w.isVisible());
  EXPECT_EQ(x.parent_of(w.getWindowHandle()), reinterpret_cast<::Window>(h.host->getWindowHandle()));
  const juce::Point<int> centred = w.screen_position() - h.origin();
  drag(w, {40, 0});
  const juce::Point<int> offset = w.screen_position() - h.origin();
  EXPECT_EQ(offset, centred + juce::Point<int>(40, 0));
  h.close();
  ASSERT_EQ(h.processor->m_saved_windows.size(), 1u);
  EXPECT_EQ(h.processor->m_saved_windows[0], (child_window_pos_t{"ext_in_parameters", offset.x, offset.y}));

  // Elsewhere on the screen the next editor shows it at the same offset from its window.
  h.host->setTopLeftPosition(180, 120);
  pump_until([&] { return x.root_position(h.host->getWindowHandle()) == juce::Point<int>(180, 120); });
  h.open();
  child_window_t& again = h.editor->components.ext_in_window;
  ASSERT_TRUE(again.isVisible());
  EXPECT_FALSE(h.editor->components.ext_out_window.isVisible());
  EXPECT_EQ(again.screen_position(), h.origin() + offset);
  EXPECT_EQ(x.root_position(again.getWindowHandle()), h.origin() + offset);

  // Hidden before closing: not saved; nothing open: the list is emptied.
  again.hide();
  h.editor->components.ext_out_window.show();
  h.editor->components.ext_out_window.hide();
  h.close();
  EXPECT_TRUE(h.processor->m_saved_windows.empty());
}

TEST(frame, two_processors_reopen_only_their_own) {
  hosted_t a(50, 50), b(700, 60);
  a.editor->components.ext_in_window.show();
  b.editor->components.ext_out_window.show();
  pump(100);
  a.close();
  b.close();
  ASSERT_EQ(a.processor->m_saved_windows.size(), 1u);
  ASSERT_EQ(b.processor->m_saved_windows.size(), 1u);
  EXPECT_EQ(a.processor->m_saved_windows[0].name, "ext_in_parameters");
  EXPECT_EQ(b.processor->m_saved_windows[0].name, "ext_out_parameters");
  a.open();
  b.open();
  EXPECT_TRUE(a.editor->components.ext_in_window.isVisible());
  EXPECT_FALSE(a.editor->components.ext_out_window.isVisible());
  EXPECT_TRUE(b.editor->components.ext_out_window.isVisible());
  EXPECT_FALSE(b.editor->components.ext_in_window.isVisible());
}

TEST(frame, closing_dismisses_an_open_menu) {
  hosted_t a(50, 50), b(700, 60);
  auto& box = a.editor->components.recorded_files;
  box.addItem("one.wav", 1);
  box.addItem("two.wav", 2);
  box.showPopup();
  ASSERT_TRUE(pump_until([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
  b.close();  // another instance's editor
  EXPECT_TRUE(pump_until([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
  EXPECT_FALSE(box.isPopupActive());
}

TEST(frame, repainted_after_a_move_only) {
  gui_test::x_display x;
  hosted_t h(100, 100);
  plugin_editor_t& ed = *h.editor;
  ed.timerCallback();  // the first tick sees a new position
  const int after_first = ed.move_repaints();
  ed.timerCallback();
  EXPECT_EQ(ed.move_repaints(), after_first);
  h.host->setTopLeftPosition(240, 160);
  ASSERT_TRUE(pump_until([&] { return x.root_position(h.host->getWindowHandle()) == juce::Point<int>(240, 160); }));
  ed.timerCallback();
  EXPECT_EQ(ed.move_repaints(), after_first + 1);
  ed.timerCallback();
  EXPECT_EQ(ed.move_repaints(), after_first + 1);
}

TEST(frame, notifications_while_closing) {
  hosted_t h(100, 100);
  std::atomic<int> sent{0};
  std::atomic<bool> go{false};
  std::thread notifier([&] {
    while (!go.load()) std::this_thread::yield();
    for (int n = 0; n < 200; ++n, ++sent) h.processor->recorder_player_state_changed();
  });
  go = true;
  while (sent.load() < 50) std::this_thread::yield();
  h.close();  // clears the listener first; what is queued is dropped with the editor
  notifier.join();
  EXPECT_EQ(sent.load(), 200);
  pump(100);  // a stale update message would run here
  h.open();
  const int before = h.editor->handled_notifications();
  h.processor->recorder_player_state_changed();
  EXPECT_TRUE(pump_until([&] { return h.editor->handled_notifications() == before + 1; }));
}

}  // namespace
