/*
 * Runs a panel that is one juce::Component but shows as its own native window attached to the
 * owner's. init() must set an owner before show() does anything; show() creates and attaches the
 * native window, centres it, and records where it sits relative to the owner. owner_position and
 * offset hold that relation: a drag suspends following and rewrites offset, and
 * componentMovedOrResized() uses it to carry the window along. Placement after showing goes
 * through screen_position() and move_on_screen(), which convert between screen and owner-relative
 * coordinates. deinit() cuts the link to an owner that is going away.
 */
#include "plug-in/gui_components/child_window.h"

#include <algorithm>

#include "plug-in/engine/desktop_utils.h"
#include "plug-in/gui_components/message.h"
#include "shared/lgr.h"

std::vector<child_window_t*> child_window_t::s_children;

child_window_t::child_window_t(const juce::String& name) : component_t(name) {
  // Listed here for deinit(), which dereferences every entry; the destructor takes the pointer out
  // again.
  s_children.push_back(this);
  setSize(300, 150);
  addMouseListener(&mouse_listener, false);
  mouse_listener.on_mouse_down = [this](const juce::MouseEvent& e) {
    if (e.eventComponent != this) return;
    grab_point = e.getPosition();
    // Following is off during a drag, or an owner move would pull the window back to its old
    // offset.
    follow_owner = false;
  };
  mouse_listener.on_mouse_drag = [this](const juce::MouseEvent& e) {
    if (e.eventComponent != this) return;
    // The event position is relative to the window, which itself moves, so the current corner is
    // added each time. With the corner at (100, 100), grabbed at (10, 5) and the pointer now at
    // (30, 5), the new corner is (120, 100).
    juce::Point<int> p = screen_position() + e.getPosition() - grab_point;
    if (confine_to_owner && owner != nullptr) {
      const juce::Rectangle<int> r = owner->getScreenBounds();
      // With an owner at x 0, 800 wide, and a window 300 wide, x stays within 0 to 500: a drag to
      // 600 gives 500.
      p.x = p.x < r.getX() ? r.getX() : std::min(p.x, r.getX() + r.getWidth() - getWidth());
      p.y = p.y < r.getY() ? r.getY() : std::min(p.y, r.getY() + r.getHeight() - getHeight());
    }
    move_on_screen(p);
  };
  mouse_listener.on_mouse_up = [this](const juce::MouseEvent& e) {
    if (e.eventComponent != this) return;
    // The distance reached by the drag becomes the one kept on later owner moves.
    offset = screen_position() - owner_position;
    follow_owner = true;
  };
  first_button.onClick = [this] { hide(); };
  second_button.onClick = [this] { hide(); };
  // This callback replaces the default drawing of component_t::paint(). The shape is inset by 0.8
  // on each side, so a width of 300 is filled from 0.8 to 299.2.
  paint_callback = [this](juce::Graphics& g) {
    g.fillAll(juce::Colours::transparentBlack);
    const juce::Rectangle<float> area(0.8f, 0.8f, std::max(0.0f, getWidth() - 1.6f), std::max(0.0f, getHeight() - 1.6f));
    g.setColour(background);
    g.fillPath(get_outline_path(area, -1.0f, false));
  };
}

child_window_t::~child_window_t() {
  // The listener is a member and is destroyed before the juce::Component base, so it is
  // unregistered first.
  removeMouseListener(&mouse_listener);
  if (isOnDesktop()) {
    // Out of the editor's window before the native window goes; hidden first, so that it never
    // shows on its own meanwhile.
    setVisible(false);
    if (getWindowHandle() != nullptr) shared::detach_child_window(nullptr, getWindowHandle());
    removeFromDesktop();
  }
  s_children.erase(std::remove(s_children.begin(), s_children.end(), this), s_children.end());
  // An owner still set here means that deinit() has not released this window; only a log line
  // results.
  if (owner != nullptr) lgr_dbg(lgr_area_ui, "Place child_window_t::deinit(any_component.getTopLevelComponent()) to editor destructor");
}

namespace {

// The top-level component whose native window holds `w`, or null when `w` is a window of its own.
const juce::Component* holder(const child_window_t& w) {
  // Null sends both position methods to plain JUCE coordinates, as happens before show() and after
  // deinit().
  if (!w.isOnDesktop() || w.owner == nullptr || w.getPeer() == nullptr) return nullptr;
  const juce::Component* top = w.owner->getTopLevelComponent();
  return top->getPeer() != nullptr && top->getWindowHandle() != nullptr ? top : nullptr;
}

}  // namespace

juce::Point<int> child_window_t::screen_position() const {
  if (const auto* top = holder(*this)) return top->getScreenPosition() + getPosition();
  return getScreenPosition();
}

void child_window_t::move_on_screen(juce::Point<int> screen) {
  if (const auto* top = holder(*this)) {
    // Inverse of screen_position(): with the top-level at (200, 100), screen point (250, 140)
    // becomes (50, 40).
    setTopLeftPosition(screen - top->getScreenPosition());
  } else {
    setTopLeftPosition(screen);
  }
}

void child_window_t::init(juce::Component* new_owner) {
  owner = new_owner;
  if (owner == nullptr) return;
  const juce::Rectangle<int> top = owner->getTopLevelComponent()->getScreenBounds();
  setTopLeftPosition(top.getX() + (top.getWidth() - getWidth()) / 2, top.getY() + (top.getHeight() - getHeight()) / 2);
  // A desktop window has no parent to inherit from, so the nearest ancestor with a look-and-feel
  // of its own supplies it. The window does not own it, which is why deinit() drops it.
  if (&getLookAndFeel() == &juce::LookAndFeel::getDefaultLookAndFeel()) {
    for (juce::Component* c = owner; c != nullptr; c = c->getParentComponent()) {
      if (&c->getLookAndFeel() != &juce::LookAndFeel::getDefaultLookAndFeel()) {
        setLookAndFeel(&c->getLookAndFeel());
        break;
      }
    }
  }
}

void child_window_t::show() {
  if (owner == nullptr || isVisible()) return;
  juce::Component* top = owner->getTopLevelComponent();
  if (!top->isOnDesktop() || top->getPeer() == nullptr || top->getWindowHandle() == nullptr) return;
  if (top->getWidth() == 0 || top->getHeight() == 0 || getWidth() == 0 || getHeight() == 0) return;
  addToDesktop(juce::ComponentPeer::windowHasDropShadow, top->getWindowHandle());
  // The window handle exists only once addToDesktop() has made the peer, so attaching comes after
  // it.
  if (getPeer() != nullptr && getWindowHandle() != nullptr) shared::attach_child_window(top->getWindowHandle(), getWindowHandle(), false);
  setVisible(true);
  const juce::Point<int> owner_screen = owner->getScreenPosition();
  const juce::Point<int> position = owner_screen + juce::Point<int>((owner->getWidth() - getWidth()) / 2, (owner->getHeight() - getHeight()) / 2);
  // Moved only now because holder() needs the window on the desktop to choose owner-relative
  // coordinates. For an owner of 400 x 300 and a window of 300 x 150 the offset becomes (50, 75).
  move_on_screen(position);
  owner_position = owner_screen;
  offset = position - owner_position;
  if (modal) enterModalState(true);
}

void child_window_t::hide() {
  if (!isVisible()) return;
  // Modal state ends before the window disappears, so input is not held by something invisible.
  // The window stays on the desktop, merely hidden, until the destructor removes it.
  exitModalState(0);
  setVisible(false);
  if (owner != nullptr) owner_position = owner->getScreenPosition();
  message_t::close_on_desktop();
}

void child_window_t::set_modal(bool on) {
  modal = on;
  if (on && isVisible()) enterModalState(true);
}

void child_window_t::deinit(const juce::Component* top) {
  for (child_window_t* w : s_children) {
    if (w->owner == nullptr || w->owner->getTopLevelComponent() != top) continue;
    // A window without a parent component draws with its own look-and-feel or the default one.
    if (&w->getLookAndFeel() != &juce::LookAndFeel::getDefaultLookAndFeel()) w->setLookAndFeel(nullptr);
    // Without an owner, show() and following do nothing until init() is called again.
    w->owner = nullptr;
  }
}

void child_window_t::componentMovedOrResized(juce::Component& c, bool moved, bool resized) {
  if (moved && follow_owner && owner != nullptr) {
    owner_position = owner->getScreenPosition();
    // With offset (50, 75), an owner moved to (130, 100) puts the window at (180, 175).
    const juce::Point<int> target = owner_position + offset;
    if (screen_position() != target) move_on_screen(target);
  }
  if (resized) component_t::componentMovedOrResized(c, moved, resized);
}
