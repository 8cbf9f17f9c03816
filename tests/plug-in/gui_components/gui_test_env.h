#pragma once
// Shared set-up of the widget-kit tests: JUCE's GUI side for the whole program, and pixel helpers.
// Headless unless the program defines GUI_TEST_WITH_X: JUCE falls back to ":0.0" when DISPLAY is
// unset, so the display is pointed at one that does not exist; without a display JUCE gives peers
// no native window and paints into images.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace gui_test {

class juce_environment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifndef GUI_TEST_WITH_X
    setenv("DISPLAY", ":4999", 1);
#endif
    m_init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
  void TearDown() override { m_init.reset(); }

 private:
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> m_init;
};

inline ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new juce_environment);

// A desktop peer without any window that counts as focused, so that keyboard focus works headless.
class focus_peer_t : public juce::ComponentPeer {
 public:
  focus_peer_t(juce::Component& c, int flags) : juce::ComponentPeer(c, flags), m_bounds(c.getBounds()) {}
  void* getNativeHandle() const override { return nullptr; }
  void setVisible(bool) override {}
  void setTitle(const juce::String&) override {}
  void setBounds(const juce::Rectangle<int>& b, bool) override { m_bounds = b; }
  juce::Rectangle<int> getBounds() const override { return m_bounds; }
  juce::Point<float> localToGlobal(juce::Point<float> p) override { return p + m_bounds.getPosition().toFloat(); }
  juce::Point<float> globalToLocal(juce::Point<float> p) override { return p - m_bounds.getPosition().toFloat(); }
  void setMinimised(bool) override {}
  bool isMinimised() const override { return false; }
  void setFullScreen(bool) override {}
  bool isFullScreen() const override { return false; }
  void setIcon(const juce::Image&) override {}
  bool contains(juce::Point<int> p, bool) const override { return m_bounds.withZeroOrigin().contains(p); }
  OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
  juce::BorderSize<int> getFrameSize() const override { return {}; }
  bool setAlwaysOnTop(bool) override { return true; }
  void toFront(bool) override {}
  void toBehind(juce::ComponentPeer*) override {}
  bool isFocused() const override { return true; }
  void grabFocus() override {}
  void repaint(const juce::Rectangle<int>&) override {}
  void performAnyPendingRepaintsNow() override {}
  void setAlpha(float) override {}
  juce::StringArray getAvailableRenderingEngines() override { return {"Software Renderer"}; }
  void textInputRequired(juce::Point<int>, juce::TextInputTarget&) override {}

 private:
  juce::Rectangle<int> m_bounds;
};

// A top-level component whose desktop peer is a focus_peer_t.
class focus_window_t : public juce::Component {
 public:
  focus_window_t(int w, int h) {
    setSize(w, h);
    addToDesktop(0);
    setVisible(true);
  }
  ~focus_window_t() override { removeFromDesktop(); }
  juce::ComponentPeer* createNewPeer(int flags, void*) override { return new focus_peer_t(*this, flags); }
};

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
