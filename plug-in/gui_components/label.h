#pragma once
// label_t: the kit's text label. It fills the block's rounded outline with its background and
// draws its text inside the block's padding; the juce::Label border always equals that padding.
// Optional decorations (prefix, placeholder, outlines, shrink-to-fit, click callback) are off by
// default. [message thread]

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "plug-in/gui_components/block.h"
#include "plug-in/gui_components/mouse_listener.h"

class label_t : public juce::Label, public block_t, public juce::Label::Listener {
 public:
  using side_e = padding_t::side_e;

  label_t(const juce::String& name, const juce::String& text);
  ~label_t() override;

  std::function<void()> on_click;
  juce::String prefix;
  juce::String placeholder;
  juce::Colour placeholder_colour;
  float text_outline_radius = 0.0f;
  float text_outline_thickness = 0.0f;
  bool text_outline = false;
  bool frame_outline = false;
  float frame_radius = 0.0f;
  float frame_thickness = 0.0f;
  // Font height that shrink-to-fit starts from; 0 or less turns it off.
  float max_font_height = 0.0f;
  mouse_listener_t mouse_listener;

  // Stores prefix + text (without notification), then fits the font.
  void setText(const juce::String& text, juce::NotificationType notification);
  // The stored text without the prefix (found ignoring case); the whole text when nothing follows
  // the prefix or it is not found.
  juce::String getText(bool return_active_editor_contents = false) const;

  // Padding and juce::Label border (top, left, bottom, right) together; the four-value form runs
  // the padding's on_changed, the one-side form does not.
  void set_padding(int l, int r, int t, int b);
  void set_padding(side_e side, int value);

  // Shrinks the font so that the text fits the padded width, from max_font_height down.
  void adjust_font_size_height();
  // The template's colours, font, justifications, size (own position kept), rounding, margins,
  // minimum horizontal scale, border and padding, click settings and always-on-top.
  void copy_parameters(label_t* template_label);

  // The padded text area, never of negative size.
  juce::Rectangle<int> text_area() const;

  void paint(juce::Graphics& g) override;
  void paintOverChildren(juce::Graphics& g) override;
  void labelTextChanged(juce::Label*) override;
};
