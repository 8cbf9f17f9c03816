#pragma once
// lf_normal_t: the kit's drawing policy. It draws the kit's widgets (text buttons, text editors,
// combo boxes and their menus, a label's in-place editor) from the style members they carry and
// leaves every other component to juce::LookAndFeel_V4. A combo box's pop-up menu takes its
// background, text colour and font from the combo box that opened it.
//
// Nothing here throws out of JUCE's paint and layout calls: a combo box without a font writes the
// inspector line once and is drawn with JUCE's font. [message thread]

#include <juce_gui_basics/juce_gui_basics.h>

#include "plug-in/gui_components/combobox.h"
#include "plug-in/gui_components/text_button.h"

class lf_normal_t : public juce::LookAndFeel_V4 {
 public:
  lf_normal_t();
  ~lf_normal_t() override;

  // The combo box whose menu was prepared last; null for a plain juce::ComboBox, before any menu,
  // and once that box is gone.
  juce::Component::SafePointer<combobox_t> current_combobox;

  void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool highlighted, bool down) override;
  void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
  void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
  void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
  void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
  void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool is_separator, bool is_active, bool is_highlighted,
                         bool is_ticked, bool has_sub_menu, const juce::String& text, const juce::String& shortcut_key_text,
                         const juce::Drawable* icon, const juce::Colour* text_colour) override;
  juce::Font getPopupMenuFont() override;
  void getIdealPopupMenuItemSize(const juce::String& text, bool is_separator, int standard_menu_item_height, int& ideal_width,
                                 int& ideal_height) override;
  void drawComboBox(juce::Graphics&, int width, int height, bool is_button_down, int button_x, int button_y, int button_w,
                    int button_h, juce::ComboBox&) override;
  juce::Font getComboBoxFont(juce::ComboBox&) override;
  juce::Label* createComboBoxTextBox(juce::ComboBox&) override;
  void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
  juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox&, juce::Label&) override;
  void drawComboBoxTextWhenNothingSelected(juce::Graphics&, juce::ComboBox&, juce::Label&) override;
  int getTabButtonBestWidth(juce::TabBarButton&, int tab_depth) override;

  // Geometry of the drawings, for the drawing code and its tests.
  // The shape of a text button (inset by max(ceil(border), shadow_size)).
  static juce::Rectangle<int> text_button_shape_area(const text_button_t& b);
  // The outline stroke's path of a text button with outline thickness t: over the whole button,
  // corner size 0.9 x radius.
  static juce::Path text_button_outline(const text_button_t& b);
  // The background and caption colours of a text button in its current state.
  static juce::Colour text_button_background(const text_button_t& b);
  static juce::Colour text_button_caption(const text_button_t& b, bool highlighted, bool down);
  // Where the arrow of a combo box of size (W, H) is drawn.
  static juce::Rectangle<int> combo_arrow_box(const combobox_t& box, int W, int H);

 private:
  // The box's font, or JUCE's combo-box font after one inspector line per box.
  juce::Font safe_box_font(combobox_t& box);
};
