/*
 * Draws the kit's widgets from inside JUCE's look-and-feel callbacks. The button and combo box
 * drawing callbacks cast the component to the kit's type and hand the call to JUCE's own drawing
 * when the cast fails. The pop-up menu callbacks are given no combo box, so
 * getOptionsForComboBoxPopupMenu stores it in current_combobox first, and they read their colours
 * and font from there or fall back when it is null. The font of a combo box and of its menu rows
 * comes through safe_box_font, which has a fallback for a box without one.
 */
#include "plug-in/gui_components/lf_normal.h"

#include <algorithm>
#include <cmath>

#include "plug-in/gui_components/label.h"
#include "plug-in/gui_components/text_editor.h"
#include "shared/lgr.h"

namespace {

// Transparent white (0x00FFFFFF) is the mark for "no colour chosen". Transparent black differs
// from it and so counts as a chosen, invisible colour.
bool is_set(juce::Colour c) { return c.getARGB() != juce::Colours::transparentWhite.getARGB(); }

// Index into disabled_colours: 1 only for a button that is toggled on and has
// toggle_disabled_colours, else 0.
int disabled_pair(const text_button_t& b) { return b.toggle_disabled_colours && b.getToggleState() ? 1 : 0; }

// `corners` is a bit mask of rounded_t values; a corner whose bit is missing stays square. A
// corner size of 0.1 or less gives a plain rectangle, whatever the mask says.
juce::Path rounded_with_corners(juce::Rectangle<float> r, float corner, int corners) {
  juce::Path p;
  if (static_cast<double>(corner) - 0.1 > 0.0) {
    p.addRoundedRectangle(r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, corner, (corners & rounded_t::top_left) != 0,
                          (corners & rounded_t::top_right) != 0, (corners & rounded_t::bottom_left) != 0,
                          (corners & rounded_t::bottom_right) != 0);
  } else {
    p.addRectangle(r);
  }
  return p;
}

// Picks the contrast to the background: black from a perceived brightness of 0.5 up, white below,
// both at alpha 0xE6 (about 90 %).
juce::Colour ring_colour(juce::Colour background) {
  return (combobox_t::perceived_brightness(background) >= 0.5f ? juce::Colours::black : juce::Colours::white)
      .withAlpha(static_cast<juce::uint8>(0xE6));
}

// JUCE limits each removal to what is left, so the result never gets a negative size. In a tight
// area the right side wins over the left: width 10 with right 8 and left 6 loses 8, then the
// remaining 2.
juce::Rectangle<int> less_padding(juce::Rectangle<int> area, const padding_t& p) {
  area.removeFromRight(p.right);
  area.removeFromLeft(p.left);
  area.removeFromTop(p.top);
  area.removeFromBottom(p.bottom);
  return area;
}

juce::PathStrokeType mitered(float w) { return juce::PathStrokeType(w, juce::PathStrokeType::mitered, juce::PathStrokeType::butt); }

}  // namespace

// A transparent editor background lets whatever lies behind the editor show through unless an
// editor sets its own colour.
lf_normal_t::lf_normal_t() {
  setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
  setColour(juce::TabbedButtonBar::tabOutlineColourId, juce::Colours::transparentBlack);
}

lf_normal_t::~lf_normal_t() = default;

// The same inset on all four sides leaves room for the border or the shadow, whichever is larger.
// Border 1.5 and shadow_size 4 give m = 4, so a 100 x 30 button gets (4, 4, 92, 22); a button
// smaller than 2 * m gets size 0.
juce::Rectangle<int> lf_normal_t::text_button_shape_area(const text_button_t& b) {
  const int m = std::max(static_cast<int>(std::ceil(b.border)), static_cast<int>(b.shadow_size));
  if (m > 0) return {m, m, std::max(0, b.getWidth() - 2 * m), std::max(0, b.getHeight() - 2 * m)};
  return {0, 0, b.getWidth(), b.getHeight()};
}

// A stroke lies half on each side of its path, so the path is inset by t / 2 to keep the stroke
// within the button. For t = 2 on 100 x 30 the path is (1, 1, 98, 28) and the stroke covers the
// outermost 2 px.
juce::Path lf_normal_t::text_button_outline(const text_button_t& b) {
  const float t = b.outline_thickness;
  const juce::Rectangle<float> r(t / 2, t / 2, std::max(0.0f, b.getWidth() - t), std::max(0.0f, b.getHeight() - t));
  return rounded_with_corners(r, 0.9f * b.radius, b.corners);
}

// The toggle state picks the normal colour; a disabled button replaces it only when the matching
// disabled colour is set, so an unset one keeps the normal look.
juce::Colour lf_normal_t::text_button_background(const text_button_t& b) {
  juce::Colour c = b.findColour(b.getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
  if (!b.isEnabled()) {
    const juce::Colour d = b.disabled_colours[disabled_pair(b)].background;
    if (is_set(d)) c = d;
  }
  return c;
}

// Hover and press move the caption away from its own extreme: bright colours get darker, dark ones
// lighter, and alpha stays. Hover wins when both flags are true.
juce::Colour lf_normal_t::text_button_caption(const text_button_t& b, bool highlighted, bool down) {
  juce::Colour c = b.findColour(b.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
  if (!b.isEnabled()) {
    const juce::Colour d = b.disabled_colours[disabled_pair(b)].text;
    if (is_set(d)) c = d;
  }
  const float factor = highlighted ? 1.3f : down ? 1.5f : 0.0f;
  if (factor == 0.0f) return c;
  // The largest channel decides the direction for all three. Hovered (200, 100, 50) has 0.78 and
  // is divided by 1.3 to (153, 76, 38); pressed black has 0 and becomes 255 - 255 / 1.5 = 85 per
  // channel.
  const float hsb_brightness = std::max({c.getRed(), c.getGreen(), c.getBlue()}) / 255.0f;
  auto shift = [&](juce::uint8 v) {
    return static_cast<juce::uint8>(hsb_brightness > 0.5f ? static_cast<int>(v / factor) : static_cast<int>(255 - (255 - v) / factor));
  };
  return juce::Colour(shift(c.getRed()), shift(c.getGreen()), shift(c.getBlue()), c.getAlpha());
}

// Paints from back to front: shadow, fill, outline, focus ring. The `colour` argument is used only
// for foreign buttons; the kit's own take theirs from text_button_background.
void lf_normal_t::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& colour, bool highlighted, bool down) {
  auto* b = dynamic_cast<text_button_t*>(&button);
  if (b == nullptr) {
    juce::LookAndFeel_V4::drawButtonBackground(g, button, colour, highlighted, down);
    return;
  }
  const juce::Colour c = text_button_background(*b);
  const auto area = text_button_shape_area(*b);
  const juce::Path shape = b->get_outline_path(area.toFloat(), -1.0f, false);
  if (b->shadow_size > 0 && b->shadow != nullptr) b->shadow->drawForPath(g, shape);
  if (!shape.isEmpty()) {
    g.setColour(c);
    g.fillPath(shape);
  }
  if (b->outline_thickness != 0.0f) {
    const juce::Path outline = text_button_outline(*b);
    if (!outline.isEmpty()) {
      g.setColour(b->outline_colour);
      g.strokePath(outline, mitered(b->outline_thickness));
    }
  }
  // Passing false counts focus on the button itself, not on a child. The ring follows the inset
  // shape area, half a pixel further in, whereas the outline above follows the whole button.
  if (b->hasKeyboardFocus(false)) {
    g.setColour(is_set(b->focus_colour) ? b->focus_colour.withAlpha(static_cast<juce::uint8>(0xE6)) : ring_colour(c));
    const juce::Rectangle<float> ring(area.getX() + 0.5f, area.getY() + 0.5f, std::max(0.0f, area.getWidth() - 1.0f),
                                      std::max(0.0f, area.getHeight() - 1.0f));
    g.strokePath(rounded_with_corners(ring, b->radius, b->corners), mitered(0.5f));
  }
}

void lf_normal_t::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) {
  auto* b = dynamic_cast<text_button_t*>(&button);
  if (b == nullptr) {
    juce::LookAndFeel_V2::drawButtonText(g, button, false, false);
    return;
  }
  g.setColour(text_button_caption(*b, highlighted, down));
  g.setFont(b->font);
  // The padding is taken from the full button bounds, not from the shape area, so border and
  // shadow do not move the caption. Text that is too long ends in an ellipsis.
  g.drawText(b->getButtonText(), less_padding(b->getLocalBounds(), b->padding()).toFloat(), juce::Justification::centred, true);
}

// Also lays out a label's in-place editor: at each background paint it is put on the label's
// padded text area, so it follows a change of the label's size or padding.
void lf_normal_t::fillTextEditorBackground(juce::Graphics& g, int, int, juce::TextEditor& editor) {
  if (auto* label = dynamic_cast<label_t*>(editor.getParentComponent())) {
    editor.setBounds(label->text_area());
    // Compared first, so that an ordinary repaint does not set the justification again.
    if (editor.getJustificationType() != label->getJustificationType()) editor.setJustification(label->getJustificationType());
  }
  // Only the kit's own editor type is filled here; for any other editor nothing is painted and its
  // surroundings stay visible.
  if (auto* field = dynamic_cast<text_editor_t*>(&editor)) {
    const juce::Path shape = field->get_outline_path(juce::Rectangle<int>(), -1.0f, false);
    if (!shape.isEmpty()) {
      g.setColour(field->findColour(juce::TextEditor::backgroundColourId));
      g.fillPath(shape);
    }
  }
}

// Deliberately empty: the override keeps the base class from drawing its outline around text
// editors.
void lf_normal_t::drawTextEditorOutline(juce::Graphics&, int, int, juce::TextEditor&) {}

// The safe pointer turns null when the combo box is deleted, so a menu that outlives its box falls
// back to the look-and-feel's own colour.
void lf_normal_t::drawPopupMenuBackground(juce::Graphics& g, int width, int height) {
  if (current_combobox != nullptr) {
    g.setColour(current_combobox->findColour(juce::ComboBox::backgroundColourId));
    g.fillRect(0, 0, width, height);
  } else {
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
  }
}

void lf_normal_t::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool is_separator, bool is_active,
                                    bool is_highlighted, bool is_ticked, bool has_sub_menu, const juce::String& text,
                                    const juce::String& shortcut_key_text, const juce::Drawable* icon, const juce::Colour* text_colour) {
  if (current_combobox == nullptr) {
    juce::LookAndFeel_V4::drawPopupMenuItem(g, area, is_separator, is_active, is_highlighted, is_ticked, has_sub_menu, text,
                                            shortcut_key_text, icon, text_colour);
    return;
  }
  // V4's layout with the combo box's text colour; the separator at alpha 0x4C is V4's 0.3.
  const juce::Colour box_text = current_combobox->findColour(juce::ComboBox::textColourId);
  // box_text replaces the item's own text_colour, so an individually coloured item loses its
  // colour in a combo box's menu. The pointer to the local is needed only during this call.
  juce::LookAndFeel_V4::drawPopupMenuItem(g, area, is_separator, is_active, is_highlighted, is_ticked, has_sub_menu, text,
                                          shortcut_key_text, icon, &box_text);
}

juce::Font lf_normal_t::getPopupMenuFont() {
  if (current_combobox != nullptr) return safe_box_font(*current_combobox);
  lgr_err(lgr_area_all, "combo getPopupMenuFont: ");
  return juce::LookAndFeel_V2::getPopupMenuFont();
}

// Rows are a fixed 22 px high and separators 50 x 2; standard_menu_item_height counts only in the
// fallback.
void lf_normal_t::getIdealPopupMenuItemSize(const juce::String& text, bool is_separator, int standard_menu_item_height,
                                            int& ideal_width, int& ideal_height) {
  if (current_combobox == nullptr) {
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, is_separator, standard_menu_item_height, ideal_width, ideal_height);
    return;
  }
  if (is_separator) {
    ideal_width = 50;
    ideal_height = 2;
    return;
  }
  juce::Font font = getPopupMenuFont();
  // Limits the font to 22 / 1.3, about 16.9, so that it fits the fixed row; a smaller font keeps
  // its height.
  if (font.getHeight() > 22.0f / 1.3f) font.setHeight(22.0f / 1.3f);
  ideal_height = 22;
  // The extra width is 22 * 1.2 cut to 26 px, so a text 80 px wide asks for 106.
  ideal_width = font.getStringWidth(text) + static_cast<int>(22 * 1.2);
}

// Right-aligned inside the border and centred on the full height H. A 100 x 24 box with border 1,
// arrow_width 10, arrow_margin 5 and arrow_height 8 has area (1, 1, 98, 22), aw = 15 and d = 8,
// which gives (84, 9, 15, 6). The minimums keep the result from going negative in a tiny box.
juce::Rectangle<int> lf_normal_t::combo_arrow_box(const combobox_t& box, int W, int H) {
  const int t = static_cast<int>(std::ceil(box.border));
  const juce::Rectangle<int> area =
      t > 0 ? juce::Rectangle<int>(t, t, std::max(0, box.getWidth() - 2 * t), std::max(0, box.getHeight() - 2 * t)) : box.getLocalBounds();
  const int aw = std::min({box.arrow_width + box.arrow_margin, W, area.getWidth()});
  const int d = (H - std::min(static_cast<int>(box.arrow_height), H)) / 2;
  const int top = std::min(area.getHeight(), d);
  const int h = area.getHeight() - top - std::min(area.getHeight() - top, d);
  return {t + area.getWidth() - aw, area.getY() + top, aw, h};
}

void lf_normal_t::drawComboBox(juce::Graphics& g, int width, int height, bool, int button_x, int button_y, int button_w, int button_h,
                               juce::ComboBox& combo) {
  auto* box = dynamic_cast<combobox_t*>(&combo);
  if (box == nullptr) {
    juce::LookAndFeel_V4::drawComboBox(g, width, height, false, button_x, button_y, button_w, button_h, combo);
    return;
  }
  const int t = static_cast<int>(std::ceil(box->border));
  const juce::Rectangle<int> area = t > 0 ? juce::Rectangle<int>(t, t, std::max(0, box->getWidth() - 2 * t), std::max(0, box->getHeight() - 2 * t))
                                          : box->getLocalBounds();
  const juce::Path shape = box->get_outline_path(area.toFloat(), -1.0f, false);
  if (!shape.isEmpty()) {
    g.setColour(box->findColour(juce::ComboBox::backgroundColourId, true));
    g.fillPath(shape);
  }
  // Here the outline is inset from the bordered area, not from the whole component as on a text
  // button: border 2 and thickness 2 put the path at 3 and the stroke from 2 to 4.
  if (const float th = box->outline_thickness; th != 0.0f) {
    const juce::Rectangle<float> r(area.getX() + th / 2, area.getY() + th / 2, std::max(0.0f, area.getWidth() - th),
                                   std::max(0.0f, area.getHeight() - th));
    g.setColour(box->outline_colour);
    g.strokePath(rounded_with_corners(r, 0.9f * box->radius, box->corners), mitered(th));
  }
  if (box->arrow_drawable != nullptr) {
    // xLeft keeps the drawing's proportions and puts it at the left of its box, so the spare
    // width, arrow_margin included, ends up on its right.
    box->arrow_drawable->drawWithin(g, combo_arrow_box(*box, width, height).toFloat(), juce::RectanglePlacement::xLeft, 1.0f);
  }
}

// Keeps a missing font from throwing into JUCE's paint and layout calls.
juce::Font lf_normal_t::safe_box_font(combobox_t& box) {
  if (box.font != nullptr) return *box.font;
  if (!box.font_error_reported) {
    // Set before the call, because get_font may leave by an exception; otherwise each repaint
    // would report the same box again.
    box.font_error_reported = true;
    try {
      (void)box.get_font();  // writes the inspector line
    } catch (...) {
    }
  }
  // The qualified call is needed: an unqualified getComboBoxFont would come back to this function
  // and recurse without end.
  return juce::LookAndFeel_V4::getComboBoxFont(box);
}

juce::Font lf_normal_t::getComboBoxFont(juce::ComboBox& combo) {
  if (auto* box = dynamic_cast<combobox_t*>(&combo)) return safe_box_font(*box);
  return juce::LookAndFeel_V4::getComboBoxFont(combo);
}

juce::Label* lf_normal_t::createComboBoxTextBox(juce::ComboBox& combo) {
  juce::Label* label = juce::LookAndFeel_V2::createComboBoxTextBox(combo);
  // A minimum scale of 1 forbids squeezing the glyphs, so a long entry is shortened instead of
  // narrowed.
  label->setMinimumHorizontalScale(1.0f);
  return label;
}

void lf_normal_t::positionComboBoxText(juce::ComboBox& combo, juce::Label& label) {
  auto* box = dynamic_cast<combobox_t*>(&combo);
  if (box == nullptr) {
    juce::LookAndFeel_V4::positionComboBoxText(combo, label);
    return;
  }
  const padding_t& p = box->padding();
  // The label gets everything inside the padding, and the arrow is not considered: only the right
  // padding keeps the text clear of it. A 120 x 24 box with padding 8, 20, 2, 2 (left, right, top,
  // bottom) gives (8, 2, 92, 20).
  label.setBounds(p.left, p.top, box->getWidth() - (p.left + p.right), box->getHeight() - (p.top + p.bottom));
  label.setFont(getComboBoxFont(combo));
  label.setJustificationType(box->getJustificationType());
}

juce::PopupMenu::Options lf_normal_t::getOptionsForComboBoxPopupMenu(juce::ComboBox& combo, juce::Label& label) {
  // JUCE asks for the options before it shows the menu, so the menu callbacks already find the box
  // here. For a plain juce::ComboBox the cast gives null, which also clears the box of an earlier
  // menu.
  current_combobox = dynamic_cast<combobox_t*>(&combo);
  return juce::LookAndFeel_V2::getOptionsForComboBoxPopupMenu(combo, label);
}

void lf_normal_t::drawComboBoxTextWhenNothingSelected(juce::Graphics& g, juce::ComboBox& combo, juce::Label& label) {
  auto* box = dynamic_cast<combobox_t*>(&combo);
  if (box == nullptr) {
    juce::LookAndFeel_V2::drawComboBoxTextWhenNothingSelected(g, combo, label);
    return;
  }
  g.setColour(box->findColour(juce::ComboBox::textColourId).withAlpha(1.0f));
  g.setFont(label.getLookAndFeel().getLabelFont(label));
  // The label's local bounds start at (0, 0) while g draws in the combo box's coordinates, so
  // removing the left and top padding moves the text to where the label sits.
  const auto area = less_padding(getLabelBorderSize(label).subtractedFrom(label.getLocalBounds()), box->padding());
  g.drawText(box->getTextWhenNothingSelected(), area, label.getJustificationType(), true);
}

// Each tab asks for half the bar, so two tabs fill it; the tab depth plays no part.
int lf_normal_t::getTabButtonBestWidth(juce::TabBarButton& button, int) { return button.getTabbedButtonBar().getWidth() / 2; }
