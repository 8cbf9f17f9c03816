/*
 * Keeps an optional prefix inside the stored text, shrinks the font to fit the width, and draws
 * frame, placeholder and text outline on top of the editor. setText adds the prefix and getText
 * takes it off, so fitting and painting measure the text without it. The font is fitted again
 * after setText and on each change notice.
 */
#include "plug-in/gui_components/text_editor.h"

#include <algorithm>

text_editor_t::text_editor_t(const juce::String& name, wchar_t password_character)
    : juce::TextEditor(name, static_cast<juce::juce_wchar>(password_character)), block_t(this) {
  setIndents(1, 1);
  setScrollToShowCursor(true);
}

void text_editor_t::focusGained(juce::Component::FocusChangeType cause) {
  if (on_focus_gained) on_focus_gained(cause);
  juce::TextEditor::focusGained(cause);
}

void text_editor_t::textEditorTextChanged(juce::TextEditor&) { adjust_font_size_height(); }

void text_editor_t::setText(const juce::String& text, bool send_text_change_message) {
  juce::TextEditor::setText(prefix.isNotEmpty() ? prefix + text : text, send_text_change_message);
  adjust_font_size_height();
}

juce::String text_editor_t::getText() const {
  const juce::String stored = juce::TextEditor::getText();
  if (prefix.isEmpty()) return stored;
  // The search ignores case and drops everything up to the end of the match: with prefix "ID ", a
  // stored "id 42" gives "42".
  const int at = stored.indexOfIgnoreCase(prefix);
  if (at < 0) return stored;
  const juce::String rest = stored.substring(at + prefix.length());
  // When nothing follows the prefix, the stored text is returned whole, so a field with only its
  // prefix does not count as empty.
  return rest.isNotEmpty() ? rest : stored;
}

void text_editor_t::adjust_font_size_height() {
  if (max_font_height <= 0.0f) return;
  auto area = getLocalBounds();
  area.removeFromRight(padding_t::right);
  area.removeFromLeft(padding_t::left);
  // Measured at the maximum height, not the current one, so that the font can grow back when the
  // text gets shorter.
  juce::Font f = getFont().withHeight(max_font_height);
  const int tw = static_cast<int>(f.getStringWidth(getText()));
  // Empty text keeps its font, and the division below never sees a zero width.
  if (tw == 0) return;
  // With a maximum of 20 and 100 pixels of room, text 200 wide gets height 10; text 50 wide would
  // get 40 and is held at 20.
  const float h = std::min(static_cast<float>(area.getWidth()) / static_cast<float>(tw) * f.getHeight(), f.getHeight());
  if (h != getFont().getHeight()) {
    f = f.withHeight(h);
    applyFontToAllText(f, true);
  }
}

void text_editor_t::copy_parameters(text_editor_t* t) {
  for (int id : {juce::TextEditor::textColourId, juce::TextEditor::backgroundColourId, juce::TextEditor::highlightColourId,
                 juce::TextEditor::highlightedTextColourId}) {
    setColour(id, t->findColour(id));
  }
  setFont(t->getFont());
  setJustification(juce::Justification(t->justification));
  justification = t->justification;
  setBounds(t->getBounds());
  type = t->type;
  margin() = t->margin();
  copy_rounding(*t);
  setMultiLine(t->isMultiLine(), t->isMultiLine());
  const juce::BorderSize<int> border = t->getBorder();
  setBorder(border);
  // The padding is taken from the template's border, not from its padding, so that text_box
  // measures from the same insets as the editor's border.
  padding_t::set_padding(border.getLeft(), border.getRight(), border.getTop(), border.getBottom());
  // A disabled template makes this editor read-only; its own enabled state is left alone.
  setReadOnly(t->isReadOnly() || !t->isEnabled());
  bool self = false, children = false;
  t->getInterceptsMouseClicks(self, children);
  setInterceptsMouseClicks(self, children);
}

juce::Rectangle<int> text_editor_t::text_box(int tw) const {
  const int ih = static_cast<int>(getFont().getHeight());
  const int l = padding_t::left, t = padding_t::top;
  const int aw = getWidth() - (padding_t::left + padding_t::right);
  const int ah = getHeight() - (padding_t::top + padding_t::bottom);
  // The cases are sums of JUCE justification flags, such as 36 = 4 (horizontally centred) + 32
  // (vertically centred); plain left, 1, is centred vertically too. With l 4, aw 100 and tw 40, a
  // centred box starts at x 34. Other values give an empty box at the origin.
  switch (justification) {
    case 1: return {l, t + (ah - ih) / 2, tw, ih};
    case 9: return {l, t, tw, ih};
    case 12: return {l + (aw - tw) / 2, t, tw, ih};
    case 20: return {l + (aw - tw) / 2, t + ah - ih, tw, ih};
    case 36: return {l + (aw - tw) / 2, t + (ah - ih) / 2, tw, ih};
    default: return {};
  }
}

void text_editor_t::paint(juce::Graphics& g) { juce::TextEditor::paint(g); }

void text_editor_t::paintOverChildren(juce::Graphics& g) {
  const int w = getWidth(), h = getHeight();
  // This override replaces JUCE's own, which would otherwise draw this outline.
  getLookAndFeel().drawTextEditorOutline(g, w, h, *this);
  const juce::String own = getText();
  const juce::String measured = own.isNotEmpty() ? own : placeholder;
  const juce::Font font = getFont();
  const int tw = font.getStringWidth(measured);
  const juce::Colour outline_colour = findColour(juce::TextEditor::outlineColourId);
  if (frame_outline) {
    g.setColour(outline_colour);
    // A stroke is centred on its path, so the inset of 1 keeps a frame up to 2 thick inside the
    // component.
    g.strokePath(get_outline_path(juce::Rectangle<int>(1, 1, std::max(0, w - 2), std::max(0, h - 2)), frame_radius, false),
                 juce::PathStrokeType(frame_thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
  }
  // Placed after the frame, which is drawn even when there is no text to measure.
  if (measured.isEmpty()) return;
  const auto box = text_box(tw);
  if (placeholder.isNotEmpty() && own.isEmpty()) {
    g.setColour(placeholder_colour);
    g.setFont(font);
    g.drawText(placeholder, box.toFloat(), juce::Justification(justification), true);
  }
  if (text_outline) {
    g.setColour(outline_colour);
    g.strokePath(get_outline_path(juce::Rectangle<int>(box.getX() - 2, box.getY(), tw + 4, box.getHeight()), text_outline_radius, false),
                 juce::PathStrokeType(text_outline_thickness));
  }
}
