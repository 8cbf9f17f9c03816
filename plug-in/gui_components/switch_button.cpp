/*
 * Draws a toggle from pictures and keeps an optional caption in step with its padding. The padding
 * reaches the label as margins through on_changed, setSize and add_label, so the caption follows a
 * change of either padding or size. Painting picks a picture by toggle and enabled state, places
 * it with picture_area and, for the normal pictures, fades it with picture_opacity.
 */
#include "plug-in/gui_components/switch_button.h"

#include <BinaryData.h>

#include <algorithm>

#include "plug-in/gui_components/kit_failure.h"

namespace {

// Each removal is limited to the size still left, so oversized padding ends in an empty area, not
// a negative one: width 10 with right 8 and left 5 gives width 0.
juce::Rectangle<int> less_padding(juce::Rectangle<int> area, const padding_t& p) {
  area.removeFromRight(p.right);
  area.removeFromLeft(p.left);
  area.removeFromTop(p.top);
  area.removeFromBottom(p.bottom);
  return area;
}

void margins_from_padding(block_t& to, const padding_t& p) {
  to.margin_t::left = p.left;
  to.margin_t::right = p.right;
  to.margin_t::top = p.top;
  to.margin_t::bottom = p.bottom;
}

}  // namespace

switch_button_t::switch_button_t(const juce::String& name) : juce::Button(name), block_t(this) {
  on_changed = [this] {
    if (label != nullptr) margins_from_padding(*label, padding());
  };
}

void switch_button_t::add_state_image(state_image which, const char* resource_name) {
  int size = 0;
  const char* data = BinaryData::getNamedResource(resource_name, size);
  if (data == nullptr) {
    helper::inspector(std::string("switch_button_t::add_state_image - file_name:") + (resource_name ? resource_name : "") + " is wrong.");
  }
  if (which >= 0 && which <= 3) state_images[which] = juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
}

void switch_button_t::add_label(const juce::String& text, const juce::Colour& colour, const juce::Font& font,
                                juce::Justification::Flags justification) {
  if (label != nullptr) {
    removeChildComponent(label.get());
    label->setVisible(false);
    // The children list has its own entry for the old label. It must go before `label` is
    // reassigned, because the entry is found by comparing with that pointer.
    children.erase(std::remove_if(children.begin(), children.end(), [&](const child_container& c) { return c.get() == label.get(); }),
                   children.end());
    componentMovedOrResized(*this, false, true);
  }
  label = std::make_shared<label_t>("switch_button_label", "");
  label->setText(text, juce::dontSendNotification);
  label->setColour(juce::Label::textColourId, colour);
  label->setFont(font);
  // The switch keeps its size here; the call is made for its second half, which sizes the new
  // label.
  setSize(getWidth(), getHeight());
  label->type = justification;
  label_justification = justification;
  margins_from_padding(*label, padding());
  add_child_block(std::static_pointer_cast<block_t>(label));
}

void switch_button_t::setSize(int width, int height) {
  setBounds(getX(), getY(), width, height);
  if (label == nullptr) return;
  const auto area = less_padding({0, 0, width, height}, padding());
  // The picture's width is kept free: a switch 100 wide with padding 4 on both sides and
  // image_width 30 gets a label 62 wide.
  label->juce::Component::setSize(area.getWidth() - image_width, area.getHeight());
  margins_from_padding(*label, padding());
}

void switch_button_t::copy_parameters(switch_button_t& t) {
  setBounds(t.getBounds());
  label_justification = t.label_justification;
  if (t.state_images[state_on] == nullptr || t.state_images[state_off] == nullptr)
    helper::inspector("switch_button_t::copy_parameters - template has no on or off picture");
  for (int s = 0; s < 4; ++s)
    if (t.state_images[s] != nullptr) state_images[s] = t.state_images[s]->createCopy();
  // Picture width and padding have to be copied before add_label runs below, because it sizes the
  // new label from both.
  image_width = t.image_width;
  image_height = t.image_height;
  background = t.background;
  margin() = t.margin();
  padding_t::set_padding(t.padding_t::left, t.padding_t::right, t.padding_t::top, t.padding_t::bottom);
  type = t.type;
  if (t.label != nullptr) {
    add_label(t.label->getText(), t.label->findColour(juce::Label::textColourId), t.label->getFont(),
              static_cast<juce::Justification::Flags>(t.label->type));
  }
  if (label != nullptr) margins_from_padding(*label, padding());
}

juce::Rectangle<int> switch_button_t::picture_area() const {
  auto area = less_padding(getLocalBounds(), padding());
  if (image_width > 0 && image_width < area.getWidth()) {
    // With x 4, width 92 and image_width 30 the picture starts at 66, at the right end of the
    // padded area. For a right-justified label it starts at 0, ignoring the left padding. A
    // picture as wide as the area or wider gets the whole area.
    area.setX(label_justification == juce::Justification::right ? 0 : area.getX() + area.getWidth() - image_width);
    area.setWidth(image_width);
  }
  if (image_height > 0 && image_height < area.getHeight()) {
    area.setY(area.getY() + (area.getHeight() - image_height) / 2);
    area.setHeight(image_height);
  }
  return area;
}

float switch_button_t::picture_opacity() const {
  // Focus is tested before the enabled state, so it wins over both lower opacities.
  if (hasKeyboardFocus(false)) return 1.0f;
  return isEnabled() ? 0.9f : 0.5f;
}

void switch_button_t::paintButton(juce::Graphics& g, bool, bool) {
  if (background.getARGB() != 0) {
    g.setColour(background);
    g.fillPath(get_outline_path(juce::Rectangle<int>(), -1.0f, false));
  }
  const auto area = picture_area().toFloat();
  const bool on = getToggleState();
  const auto& normal = state_images[on ? state_on : state_off];
  const auto& disabled = state_images[on ? state_on_disabled : state_off_disabled];
  if (normal == nullptr) return;
  // A picture made for the disabled state is drawn at a fixed 0.9; only without one does the
  // normal picture stand in, faded to 0.5 unless focused.
  if (disabled != nullptr && !isEnabled()) {
    disabled->drawWithin(g, area, juce::RectanglePlacement::centred, 0.9f);
  } else {
    normal->drawWithin(g, area, juce::RectanglePlacement::centred, picture_opacity());
  }
}
