/*
 * Wraps juce::Label with a prefix, a font fitted to the width, and its own painting. The stored
 * text includes the prefix, which getText() strips and paint() draws. Padding is held twice, in
 * padding_t for text_area() and in JUCE's border, and the setters change both together. Fitting
 * and painting both work from text_area(), while frame, placeholder and text outline are drawn
 * last, over any children.
 */
#include "plug-in/gui_components/label.h"

#include <algorithm>
#include <cmath>

namespace {

juce::String after_prefix(const juce::String& stored, const juce::String& prefix) {
  if (prefix.isEmpty()) return stored;
  // The prefix is searched without regard to case and anywhere in the text, and everything up to
  // its end is dropped: "Name: Piano" with prefix "Name: " gives "Piano".
  const int at = stored.indexOfIgnoreCase(prefix);
  if (at < 0) return stored;
  const juce::String rest = stored.substring(at + prefix.length());
  // Text that consists of the prefix alone comes back whole, not empty.
  return rest.isNotEmpty() ? rest : stored;
}

}  // namespace

label_t::label_t(const juce::String& name, const juce::String& text) : juce::Label(name, text), block_t(this) {
  // A scale of 1 keeps the glyphs from being squeezed horizontally when the text is too wide.
  setMinimumHorizontalScale(1.0f);
  padding_t::set_padding(5, 0, 0, 0);
  // BorderSize takes top, left, bottom, right, while set_padding takes left, right, top, bottom;
  // both lines mean 5 on the left.
  setBorderSize(juce::BorderSize<int>(0, 5, 0, 0));
  addMouseListener(&mouse_listener, false);
  mouse_listener.on_mouse_down = [this](const juce::MouseEvent&) {
    if (on_click) on_click();
  };
}

label_t::~label_t() { removeMouseListener(&mouse_listener); }

void label_t::setText(const juce::String& text, juce::NotificationType) {
  // The notification argument is ignored: listeners are not told of text set from code. The font
  // is fitted afterwards, since the fit measures the new text.
  juce::Label::setText(prefix.isNotEmpty() ? prefix + text : text, juce::dontSendNotification);
  adjust_font_size_height();
}

juce::String label_t::getText(bool) const { return after_prefix(juce::Label::getText(false), prefix); }

void label_t::set_padding(int l, int r, int t, int b) {
  padding_t::set_padding(l, r, t, b);
  const juce::BorderSize<int> border(t, l, b, r);
  // The border must stay equal to the padding, because copy_parameters() derives the padding of
  // the copy from it.
  if (getBorderSize() != border) {
    setBorderSize(border);
    repaint();
  }
}

void label_t::set_padding(side_e side, int value) {
  padding_t::side_ref(side) = value;
  juce::BorderSize<int> border = getBorderSize();
  switch (side) {
    case side_e::left: border.setLeft(value); break;
    case side_e::right: border.setRight(value); break;
    case side_e::top: border.setTop(value); break;
    case side_e::bottom: border.setBottom(value); break;
  }
  if (getBorderSize() != border) {
    setBorderSize(border);
    repaint();
  }
}

juce::Rectangle<int> label_t::text_area() const {
  auto area = getLocalBounds();
  area.removeFromRight(padding_t::right);
  area.removeFromLeft(padding_t::left);
  area.removeFromTop(padding_t::top);
  area.removeFromBottom(padding_t::bottom);
  return area;
}

void label_t::adjust_font_size_height() {
  // A maximum of 0 or less switches fitting off and leaves the font as it was set.
  if (max_font_height <= 0.0f) return;
  const int available = text_area().getWidth();  // only the width is fitted
  // Measuring starts from the maximum each time, so the font grows back when the text gets
  // shorter.
  juce::Font f = getFont().withHeight(max_font_height);
  const int tw = static_cast<int>(f.getStringWidth(getText()));
  // Empty text has no width and would divide by zero below.
  if (tw == 0) return;
  // Shrinks in proportion and does not exceed the maximum. With maximum 20 and 80 pixels
  // available, text 100 wide gives 80 / 100 * 20 = 16, and text 40 wide stays at 20.
  const float h = std::min(static_cast<float>(available) / static_cast<float>(tw) * f.getHeight(), f.getHeight());
  if (h != getFont().getHeight()) setFont(f.withHeight(h));
}

// Takes over looks, size and click behaviour; the text, the prefix and max_font_height keep their
// values.
void label_t::copy_parameters(label_t* t) {
  setColour(juce::Label::textColourId, t->findColour(juce::Label::textColourId));
  setColour(juce::Label::backgroundColourId, t->findColour(juce::Label::backgroundColourId));
  setFont(t->getFont());
  setJustificationType(t->getJustificationType());
  setSize(t->getWidth(), t->getHeight());
  copy_rounding(*t);
  type = t->type;
  margin() = t->margin();
  setMinimumHorizontalScale(t->getMinimumHorizontalScale());
  const juce::BorderSize<int> border = t->getBorderSize();
  setBorderSize(border);
  padding_t::set_padding(border.getLeft(), border.getRight(), border.getTop(), border.getBottom());
  bool self = false, children = false;
  t->getInterceptsMouseClicks(self, children);
  setInterceptsMouseClicks(self, children);
  setAlwaysOnTop(t->isAlwaysOnTop());
}

void label_t::paint(juce::Graphics& g) {
  g.setColour(findColour(juce::Label::backgroundColourId));
  g.fillPath(get_outline_path(juce::Rectangle<int>(), -1.0f, false));
  // During editing the text editor shows the text, so only the background is painted.
  if (isBeingEdited()) return;
  const juce::Colour text_colour = findColour(juce::Label::textColourId);
  const float factor = isEnabled() ? 1.0f : 0.5f;
  // A disabled label gets half the alpha: 255 becomes 127.5, rounded to 128.
  const auto alpha = static_cast<juce::uint8>(std::min(255L, std::lround(text_colour.getAlpha() * factor)));
  g.setColour(text_colour.withAlpha(alpha));
  const juce::Font font = getFont();
  g.setFont(font);
  const auto area = text_area();
  // As many whole lines as fit, at least one: height 40 with a font of 19 gives 2, height 10 gives
  // 1.
  const int lines = std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
  g.drawFittedText(juce::Label::getText(false), area, getJustificationType(), lines, getMinimumHorizontalScale());
}

void label_t::paintOverChildren(juce::Graphics& g) {
  const auto area = text_area();
  const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
  const juce::Colour outline_colour = findColour(juce::Label::outlineColourId);
  if (frame_outline) {
    g.setColour(outline_colour);
    // One pixel wider than the text area on the left and on the right.
    g.strokePath(get_outline_path(juce::Rectangle<int>(x - 1, y, w + 2, h), frame_radius, false),
                 juce::PathStrokeType(frame_thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
  }
  const juce::String own = getText();
  if (placeholder.isNotEmpty() && own.isEmpty()) {
    g.setColour(placeholder_colour);
    g.setFont(getFont());
    g.drawText(placeholder, area.toFloat(), getJustificationType(), true);
  }
  if (text_outline && !isBeingEdited()) {
    // The outline surrounds what is visible, so the placeholder is measured when there is no text.
    const juce::String measured = own.isNotEmpty() ? own : placeholder;
    if (measured.isEmpty()) return;
    const int tw = getFont().getStringWidth(measured);
    const int y2 = y + 2, h2 = std::max(0, h - 4);
    // Used for justifications other than exactly left or centred: the outline spans the whole
    // width. The flags are compared as a whole, so left combined with a vertical flag also lands
    // here.
    juce::Rectangle<int> box(x - 1, y2, w + 1, h2);
    if (getJustificationType().getFlags() == juce::Justification::left) {
      box = {x - 1, y2, tw + 3, h2};
    } else if (getJustificationType().getFlags() == juce::Justification::centred) {
      // Centres the text width plus 3 in the full box: x 5, w 100 and text 50 wide give 4 + (101 -
      // 53) / 2 = 28, with width 53.
      box = {x - 1 + ((w + 1) - (tw + 3)) / 2, y2, tw + 3, h2};
    }
    g.setColour(outline_colour);
    g.strokePath(get_outline_path(box, text_outline_radius, false), juce::PathStrokeType(text_outline_thickness));
  }
}

// setText() fits the font itself and sends no notification, so this handles changes that are
// reported through the listener callback.
void label_t::labelTextChanged(juce::Label*) { adjust_font_size_height(); }
