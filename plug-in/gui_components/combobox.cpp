/*
 * Extends JUCE's combo box with an arrow picture, template copying and lookups in nested menus.
 * Both public selection methods end in select(), which sets the id and then renews the ticks on
 * the sub-menus above it. The menu walks recurse from the root menu and work on its own items, not
 * on copies. A missing font, picture or arrow goes to helper::inspector, which throws, so the code
 * after such a check can rely on the pointer.
 */
#include "plug-in/gui_components/combobox.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>

#include "plug-in/gui_components/kit_failure.h"

combobox_t::combobox_t(const juce::String& name) : juce::ComboBox(name), block_t(this) {}

juce::Font combobox_t::get_font() const {
  if (font == nullptr) helper::inspector("The combobox font is not set");
  return *font;
}

void combobox_t::add_arrow(const char* resource_name, int width, int height, int margin) {
  int size = 0;
  const char* data = BinaryData::getNamedResource(resource_name, size);
  if (data == nullptr) {
    helper::inspector(std::string("combobox_t::add_arrow - file_name:") + (resource_name ? resource_name : "") + " is wrong.");
  }
  arrow = juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
  arrow_drawable = arrow.get();
  // The box must have its size before this call, since the arrow is limited by the size at this
  // moment. A box 100 wide and a requested width of 20 give an arrow of 20 and a right padding of
  // 36.
  arrow_height = std::min(getHeight(), height);
  arrow_width = std::min(getWidth() - 16, width);
  arrow_margin = margin;
  padding_t::right = arrow_width + 16;
  if (on_changed) on_changed();
}

void combobox_t::copy_parameters(combobox_t* t) {
  setColour(juce::ComboBox::textColourId, t->findColour(juce::ComboBox::textColourId));
  setColour(juce::ComboBox::backgroundColourId, t->findColour(juce::ComboBox::backgroundColourId));
  // A separate font object, so a later change to one box's font does not reach the other. Throws
  // when the template has no font, with the colours already copied.
  font = std::make_shared<juce::Font>(t->get_font());
  setJustificationType(t->getJustificationType());
  type = t->type;
  copy_rounding(*t);
  padding_t::set_padding(t->padding_t::left, t->padding_t::right, t->padding_t::top, t->padding_t::bottom);
  margin() = t->margin();
  setSize(t->getWidth(), t->getHeight());
  if (t->arrow == nullptr) helper::inspector("combobox_t::copy_parameters - template has no arrow");
  // The picture has a single owner, so the box needs its own copy, and arrow_drawable must be
  // pointed at that copy below.
  arrow = t->arrow->createCopy();
  arrow_width = t->arrow_width;
  arrow_height = t->arrow_height;
  arrow_margin = t->arrow_margin;
  arrow_drawable = arrow.get();
}

void combobox_t::select(int id, juce::NotificationType notification) {
  // The id is set first because the tick pass reads it back through getSelectedId().
  setSelectedId(id, notification);
  make_current_submenu_sequence_ticked(nullptr);
}

bool combobox_t::set_selected_item_by_name(const std::string& text, juce::NotificationType notification) {
  // Searches sub-menus too; the comparison is exact, and of several items with the same text the
  // first in menu order wins.
  for (juce::PopupMenu::MenuItemIterator it(*getRootMenu(), true); it.next();) {
    const auto& item = it.getItem();
    if (item.itemID == 0) continue;  // what juce::ComboBox does not number: separators, headers
    if (item.text.toStdString() == text) {
      select(item.itemID, notification);
      return true;
    }
  }
  return false;
}

bool combobox_t::set_selected_item_by_sequence(const std::vector<std::string>& sequence, juce::NotificationType notification) {
  // The recursion reads sequence[from] at once, so it needs at least one text.
  if (sequence.empty()) return false;
  return select_by_sequence(*getRootMenu(), sequence, 0, notification);
}

bool combobox_t::select_by_sequence(juce::PopupMenu& menu, const std::vector<std::string>& sequence, std::size_t from,
                                    juce::NotificationType notification) {
  // Each level consumes one text. For {"A", "B"}, level 0 finds sub-menu "A" and recurses with
  // from = 1, where "B" is the last text and is selected.
  const bool last = from + 1 == sequence.size();
  for (juce::PopupMenu::MenuItemIterator it(menu, false); it.next();) {
    auto& item = it.getItem();
    if (item.text.toStdString() != sequence[from]) continue;
    if (item.subMenu != nullptr) {
      // The first sub-menu with a matching text decides the result; a later one of the same name
      // is not tried.
      if (!last) return select_by_sequence(*item.subMenu, sequence, from + 1, notification);
      // Id 0 means "nothing selected" to juce::ComboBox, so such a sub-menu item cannot be chosen
      // itself.
      if (item.itemID == 0) return false;
      select(item.itemID, notification);
      return true;
    }
    if (last) {
      select(item.itemID, notification);
      return true;
    }
  }
  return false;
}

// The pointers put in `path` refer to items inside the menu and hold only while that menu is
// unchanged.
bool combobox_t::get_items_sequence(int id, std::vector<juce::PopupMenu::Item*>& path, juce::PopupMenu* menu) {
  if (menu == nullptr) menu = getRootMenu();
  for (juce::PopupMenu::MenuItemIterator it(*menu, false); it.next();) {
    auto& item = it.getItem();
    if (item.subMenu != nullptr && get_items_sequence(id, path, item.subMenu.get())) {
      // Parents are put in front as the recursion unwinds, so a path that was empty on entry ends
      // up outermost first.
      path.insert(path.begin(), &item);
      return true;
    }
    if (item.itemID == id) {
      path.push_back(&item);
      return true;
    }
  }
  return false;
}

bool combobox_t::make_current_submenu_sequence_ticked(juce::PopupMenu* menu) {
  if (menu == nullptr) menu = getRootMenu();
  const int selected = getSelectedId();
  bool found = false;
  for (juce::PopupMenu::MenuItemIterator it(*menu, false); it.next();) {
    auto& item = it.getItem();
    if (item.subMenu != nullptr) {
      // Cleared before the search so that a tick from an earlier selection goes away. The loop has
      // no early exit, so that every sub-menu gets this reset.
      item.isTicked = false;
      if (make_current_submenu_sequence_ticked(item.subMenu.get())) {
        item.isTicked = true;
        found = true;
      }
    }
    // The selected item is only reported to the caller, which ticks the sub-menu item above; its
    // own tick is left alone here.
    if (item.itemID == selected) found = true;
  }
  return found;
}

float combobox_t::perceived_brightness(juce::Colour c) {
  const float r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
  // Green weighs most: pure green gives about 0.83, pure blue about 0.26.
  return std::sqrt(0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
}

void combobox_t::paint(juce::Graphics& g) { juce::ComboBox::paint(g); }

void combobox_t::paintOverChildren(juce::Graphics& g) {
  if (!hasKeyboardFocus(false)) return;
  const int t = static_cast<int>(border);
  // The half-pixel start and the 1 taken off keep the ring inside the border: 100 wide with border
  // 2 gives 95, from 2.5 to 97.5.
  const float w = static_cast<float>(std::max(0, std::max(0, getWidth() - 2 * t) - 1));
  const float h = static_cast<float>(std::max(0, std::max(0, getHeight() - 2 * t) - 1));
  // Black on light backgrounds, white on dark ones; pure blue at 0.26 gets a white ring.
  const juce::Colour ring = perceived_brightness(findColour(juce::ComboBox::backgroundColourId, true)) >= 0.5f ? juce::Colours::black : juce::Colours::white;
  g.setColour(ring.withAlpha(static_cast<juce::uint8>(0xE6)));
  g.strokePath(get_outline_path(juce::Rectangle<float>(t + 0.5f, t + 0.5f, w, h), -1.0f, false), juce::PathStrokeType(0.5f));
}
