/*
 * Turns picture bytes into the button's only image and replaces JUCE's own button painting with a
 * keyboard focus ring.
 */
#include "plug-in/gui_components/drawable_button.h"

#include <algorithm>

drawable_button_t::drawable_button_t(const juce::String& name)
    : juce::DrawableButton(name, juce::DrawableButton::ImageFitted), block_t(this) {}

void drawable_button_t::set_parameters(int width, int height, const void* svg, size_t size, juce::DrawableButton::ButtonStyle) {
  image = std::shared_ptr<juce::Drawable>(juce::Drawable::createFromImageData(svg, size));
  setImages(image.get(), nullptr, nullptr, nullptr);
  setBounds(0, 0, width, height);
}

void drawable_button_t::paint(juce::Graphics& g) {
  if (!hasKeyboardFocus(true)) return;
  // The half-pixel inset keeps the stroke inside the bounds: a width of 24 gives a ring from 0.5
  // to 23.5.
  const juce::Rectangle<float> area(0.5f, 0.5f, std::max(0.0f, getWidth() - 1.0f), std::max(0.0f, getHeight() - 1.0f));
  g.setColour(juce::Colours::grey.withAlpha(static_cast<juce::uint8>(0xE6)));
  g.strokePath(get_outline_path(area, -1.0f, false), juce::PathStrokeType(0.5f));
}
