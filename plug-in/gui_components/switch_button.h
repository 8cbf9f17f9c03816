#pragma once
// switch_button_t: the kit's toggle, drawn from up to four pictures chosen by its toggle state and
// whether it is enabled, with an optional caption label laid out inside the same area.
// [message thread]

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "plug-in/gui_components/block.h"
#include "plug-in/gui_components/label.h"

class switch_button_t : public juce::Button, public block_t {
 public:
  enum state_image { state_on = 0, state_off = 1, state_on_disabled = 2, state_off_disabled = 3 };

  explicit switch_button_t(const juce::String& name);

  // Size of the picture inside the padded area; 0 = the whole width or height.
  int32_t image_width = 0;
  int32_t image_height = 0;
  std::unique_ptr<juce::Drawable> state_images[4];
  std::shared_ptr<label_t> label;
  // 2 (right) also moves the picture to the left edge.
  int32_t label_justification = 0;

  // Unknown names throw "switch_button_t::add_state_image - file_name:<name> is wrong." through
  // helper::inspector and keep the old picture.
  void add_state_image(state_image which, const char* resource_name);
  // Replaces any label by a new one named "switch_button_label", placed freely over the switch
  // with the switch's padding as its margins.
  void add_label(const juce::String& text, const juce::Colour& colour, const juce::Font& font, juce::Justification::Flags justification);
  // Sets the size (position kept) and sizes the label to the padded area less image_width.
  void setSize(int width, int height);
  // The template's bounds, label justification, pictures (on and off required; a template without
  // them is reported through helper::inspector), picture size, background, margins, padding,
  // justification and label.
  void copy_parameters(switch_button_t& template_switch);

  // Where the picture is drawn, and at which opacity.
  juce::Rectangle<int> picture_area() const;
  float picture_opacity() const;

  void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};
