/*
 * Shows short-lived message bubbles that own themselves. launch creates one, attaches its window
 * to the anchor's and starts a timer; timerCallback, close_all or close_on_desktop later deletes
 * it. The registry lists every live message from constructor to destructor, while the search for
 * duplicates looks at the desktop only.
 */
#include "plug-in/gui_components/message.h"

#include <algorithm>

#include "plug-in/engine/desktop_utils.h"
#include "plug-in/gui_components/gui_fonts.h"

namespace {

std::vector<message_t*>& registry() {
  static std::vector<message_t*> messages;
  return messages;
}

const juce::String k_prefix = "message_t - ";

}  // namespace

message_t::message_t() : component_t("") { registry().push_back(this); }

message_t::~message_t() {
  stopTimer();
  // Needed for close_all, which deletes a message while its window may still be attached.
  if (isOnDesktop()) take_off_desktop();
  auto& r = registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

const std::vector<message_t*>& message_t::live() { return registry(); }

void message_t::launch(const juce::String& text, const juce::Component* anchor, bool alert, const juce::Point<int>& offset,
                       const juce::Colour& colour) {
  if (anchor == nullptr) return;
  auto& desktop = juce::Desktop::getInstance();
  // The component name carries the text, so an equal name on the desktop means that the same text
  // is already there.
  for (int i = desktop.getNumComponents() - 1; i >= 0; --i) {
    if (auto* other = dynamic_cast<message_t*>(desktop.getComponent(i)); other != nullptr && other->getName() == k_prefix + text) return;
  }
  auto* m = new message_t();
  m->font = gui_fonts::message_font();
  m->text_colour = colour;
  m->alert = alert;
  m->text = text;
  m->setName(k_prefix + text);
  m->setOpaque(false);
  m->setVisible(false);
  // 20 px more than the text leaves 10 on each side, the corner radius used in paint.
  m->setSize(m->font.getStringWidth(text) + 20, static_cast<int>(m->font.getHeight() + 6.0f));
  m->setAlwaysOnTop(false);

  const juce::Component* top = anchor->getTopLevelComponent();
  const juce::Rectangle<int> r = top->getLocalArea(anchor, anchor->getLocalBounds());
  m->anchor_top = top;
  m->anchor_peer = top->getPeer();
  void* native = top->getWindowHandle();
  if (m->anchor_peer != nullptr && native != nullptr) {
    m->addToDesktop(0, native);
    if (m->getWindowHandle() != nullptr) shared::attach_child_window(native, m->getWindowHandle(), false);
    // r is in the top-level component's coordinates. An anchor at (100, 50, 80, 20) and a 60 px
    // wide message without offset give (110, 75).
    m->setTopLeftPosition(r.getX() + (r.getWidth() - m->getWidth()) / 2 + offset.x, r.getY() + r.getHeight() + offset.y + 5);
    m->setVisible(true);
    m->startTimer(2000);
  } else {
    m->anchor_peer = nullptr;
    m->startTimer(100);  // never shown; the message's own timer deletes it
  }
}

void message_t::close_all(const juce::Component* top) {
  // Works on a copy, because each delete erases its entry from the registry.
  const std::vector<message_t*> messages = registry();
  for (message_t* m : messages)
    if (m->anchor_top == top) delete m;
}

void message_t::close_on_desktop() {
  auto& desktop = juce::Desktop::getInstance();
  // Runs backwards, since taking a message off the desktop shifts the entries after it.
  for (int i = desktop.getNumComponents() - 1; i >= 0; --i) {
    auto* m = dynamic_cast<message_t*>(desktop.getComponent(i));
    if (m == nullptr) continue;
    m->stopTimer();
    if (m->anchor_peer != nullptr && m->isOnDesktop()) {
      m->take_off_desktop();
      delete m;
    }
  }
}

void message_t::paint(juce::Graphics& g) {
  g.fillAll(juce::Colours::transparentBlack);
  g.setColour(bubble_colour);
  g.fillRoundedRectangle(getLocalBounds().toFloat(), 10.0f);
  g.setColour(alert ? juce::Colours::red : juce::Colours::white);
  g.setFont(font);
  g.drawText(text, g.getClipBounds(), juce::Justification::centred, true);
}

// Only hides; the running timer still deletes it.
void message_t::mouseDown(const juce::MouseEvent&) { setVisible(false); }

void message_t::timerCallback() {
  stopTimer();
  if (anchor_peer == nullptr) {
    // Nothing may touch a member after this.
    delete this;  // launched without a window: never shown
    return;
  }
  if (isOnDesktop()) {
    take_off_desktop();
    delete this;
  }
}

void message_t::take_off_desktop() {
  setVisible(false);
  // The detach needs the native handle, which removeFromDesktop destroys, so it comes first.
  if (getWindowHandle() != nullptr) shared::detach_child_window(nullptr, getWindowHandle());
  removeFromDesktop();
}
