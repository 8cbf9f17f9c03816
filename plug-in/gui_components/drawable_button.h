#pragma once
// drawable_button_t: a JUCE icon button built from the bytes of one embedded picture; it draws
// only a focus ring of its own. [message thread]

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "plug-in/gui_components/block.h"

class drawable_button_t : public juce::DrawableButton, public block_t {
 public:
  // Image-fitted for its whole life.
  explicit drawable_button_t(const juce::String& name);

  // Keeps the picture made from `svg`, shows it as the only image and sets the bounds to
  // (0, 0, width, height). `style` does not change the button.
  void set_parameters(int width, int height, const void* svg, size_t size, juce::DrawableButton::ButtonStyle style);

  // A grey ring (0.5 px, alpha 0xE6) along the block outline while the button or a child has the
  // keyboard focus; nothing else (the picture is the button's child).
  void paint(juce::Graphics& g) override;

  std::shared_ptr<juce::Drawable> image;
};
