#pragma once
// Shared set-up of the widget-kit tests: JUCE's GUI side for the whole program (headless: without
// a display JUCE gives peers no native window and paints into images), and pixel helpers.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace gui_test {

class juce_environment : public ::testing::Environment {
 public:
  void SetUp() override { m_init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
  void TearDown() override { m_init.reset(); }

 private:
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> m_init;
};

inline ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new juce_environment);

// The component and its children drawn into an ARGB image of its size.
inline juce::Image snapshot(juce::Component& c) {
  juce::Image image(juce::Image::ARGB, std::max(1, c.getWidth()), std::max(1, c.getHeight()), true);
  juce::Graphics g(image);
  c.paintEntireComponent(g, true);
  return image;
}

inline juce::uint32 argb(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getARGB(); }

// How many lines of `text` contain `needle`.
inline int count_lines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace gui_test
