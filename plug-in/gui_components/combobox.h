#pragma once
// combobox_t: the kit's drop-down list. It carries the font the look-and-feel uses for its text and
// its menu, an arrow picture drawn at the right end, an optional outline and a focus ring, and works
// on menus with nested sub-menus: selection by text or by the texts of the sub-menus leading to an
// item, the path of sub-menu items down to an item, and ticks along that path. [message thread]

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "plug-in/gui_components/block.h"

class combobox_t : public juce::ComboBox, public block_t {
 public:
  explicit combobox_t(const juce::String& name);

  int32_t arrow_width = 0;
  int32_t arrow_height = 0;
  int32_t arrow_margin = 0;
  // Always the object held by `arrow`.
  juce::Drawable* arrow_drawable = nullptr;
  std::shared_ptr<juce::Font> font;
  std::unique_ptr<juce::Drawable> arrow;
  float outline_thickness = 0.0f;
  juce::Colour outline_colour;
  float border = 0.0f;
  // Set by the look-and-feel once it has reported a missing font, so that paint and layout
  // report it once per box.
  bool font_error_reported = false;

  void set_font(const juce::Font& f) { font = std::make_shared<juce::Font>(f); }
  // A copy of the font; throws "The combobox font is not set" through helper::inspector without one.
  juce::Font get_font() const;
  // Loads the arrow picture and sizes it for the box's current size: width min(w - 16, width),
  // height min(h, height); the right padding becomes arrow width + 16.
  void add_arrow(const char* resource_name, int width, int height, int margin);
  // The template's colours, font, label justification, block justification, rounding, padding,
  // margins, size (own position kept) and arrow. A template without font or arrow is reported
  // through helper::inspector.
  void copy_parameters(combobox_t* template_box);

  bool set_selected_item_by_name(const std::string& text, juce::NotificationType notification);
  bool set_selected_item_by_sequence(const std::vector<std::string>& sequence, juce::NotificationType notification);
  // Appends to `path` the items from the top-level sub-menu item down to the item with `id`.
  bool get_items_sequence(int id, std::vector<juce::PopupMenu::Item*>& path, juce::PopupMenu* menu = nullptr);
  // Ticks exactly the sub-menu items, at every depth, whose sub-menu holds the selected id.
  bool make_current_submenu_sequence_ticked(juce::PopupMenu* menu = nullptr);

  // Perceived brightness sqrt(0.241 r^2 + 0.691 g^2 + 0.068 b^2), components in 0..1.
  static float perceived_brightness(juce::Colour c);

  void paint(juce::Graphics& g) override;
  // A focus ring while the box itself has the keyboard focus.
  void paintOverChildren(juce::Graphics& g) override;

 private:
  bool select_by_sequence(juce::PopupMenu& menu, const std::vector<std::string>& sequence, std::size_t from,
                          juce::NotificationType notification);
  void select(int id, juce::NotificationType notification);
};
