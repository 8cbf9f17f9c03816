/*
 * Loads or copies an embedded picture and draws it inside the component's padding. Presses travel
 * from the member mouse listener to on_click, which may be left unset.
 */
#include "plug-in/gui_components/image.h"

#include <BinaryData.h>

#include <string>

#include "plug-in/gui_components/kit_failure.h"

image_t::image_t(const juce::String& name) : component_t(name) {
  addMouseListener(&mouse_listener, false);
  mouse_listener.on_mouse_down = [this](const juce::MouseEvent& e) {
    if (on_click) on_click(e);
  };
}

// The listener is a member that dies before the juce::Component base, so it is unregistered here.
image_t::~image_t() { removeMouseListener(&mouse_listener); }

void image_t::add_image(const char* resource_name) {
  int size = 0;
  const char* data = BinaryData::getNamedResource(resource_name, size);
  // The inspector throws, so the old picture is replaced only when the resource was found.
  if (data == nullptr) {
    helper::inspector(std::string("image_t::add_image - file_name:") + (resource_name ? resource_name : "") + " is wrong.");
  }
  image = juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
}

void image_t::copy_parameters(image_t* template_image) {
  setSize(template_image->getWidth(), template_image->getHeight());
  margin() = template_image->margin();
  type = template_image->type;
  bool children = false, self = false;
  template_image->getInterceptsMouseClicks(self, children);
  setInterceptsMouseClicks(self, children);
  // Throws after size, margins, justification and click settings were taken over; the old picture
  // then remains.
  if (template_image->image == nullptr) helper::inspector("image_t::copy_parameters - template has no picture");
  image = template_image->image->createCopy();
}

juce::Rectangle<int> image_t::content_area() const {
  // Each cut shrinks what the next one sees: 100 wide with left 10 and right 20 leaves 70,
  // starting at x 10.
  auto area = getLocalBounds();
  area.removeFromRight(padding_t::right);
  area.removeFromLeft(padding_t::left);
  area.removeFromTop(padding_t::top);
  area.removeFromBottom(padding_t::bottom);
  return area;
}

void image_t::paint(juce::Graphics& g) {
  if (image != nullptr) image->drawWithin(g, content_area().toFloat(), placement, 1.0f);
}
