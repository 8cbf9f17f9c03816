#pragma once
// image_t: a block component that shows one embedded picture inside its padding and reports
// presses. [message thread]

#include <functional>
#include <memory>

#include "plug-in/gui_components/component.h"
#include "plug-in/gui_components/mouse_listener.h"

class image_t : public component_t {
 public:
  explicit image_t(const juce::String& name);
  ~image_t() override;

  // Called on a mouse press on the image (not on release, drag or double-click).
  std::function<void(const juce::MouseEvent&)> on_click;
  mouse_listener_t mouse_listener;
  std::unique_ptr<juce::Drawable> image;
  juce::RectanglePlacement placement{juce::RectanglePlacement::centred};

  // Replaces the picture with the embedded resource `resource_name`. An unknown name throws
  // "image_t::add_image - file_name:<name> is wrong." through helper::inspector and keeps the old
  // picture; bytes that do not parse leave the image empty.
  void add_image(const char* resource_name);
  // The template's size (own position kept), margins, justification, click settings and a copy of
  // its picture. A template without a picture is reported through helper::inspector.
  void copy_parameters(image_t* template_image);

  // The local bounds less the padding (right, left, top, bottom, each cut limited to what is left).
  juce::Rectangle<int> content_area() const;
  // The picture, fitted by `placement` into content_area.
  void paint(juce::Graphics& g) override;
};
