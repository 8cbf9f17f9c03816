#pragma once
// Shared set-up of the editor tests: a temporary HOME, JUCE's GUI side for the whole program, the
// configuration reporter and the editor's desktop seam replaced by recorders, and helpers that
// build a processor with its editor. Headless unless the program defines GUI_TEST_WITH_X (JUCE
// falls back to ":0.0" when DISPLAY is unset, so it is pointed at a display that does not exist).
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "plug-in/editor/editor_desktop.h"
#include "plug-in/editor/plugin_editor.h"
#include "plug-in/engine/plugin_processor.h"
#include "plug-in/engine/startup_services.h"
#include "tests/temp_home.h"

namespace editor_test {

struct box_t {
  std::string title;
  std::string text;
};

// What the desktop seam was asked: the boxes shown, and the family list it hands out.
struct desktop_recorder_t {
  std::vector<box_t> boxes;
  juce::StringArray families{"DejaVu Sans", "Nimbus Sans", "Nimbus Roman"};
};

inline desktop_recorder_t& desktop() {
  static desktop_recorder_t d;
  return d;
}

class environment_t : public ::testing::Environment {
 public:
  void SetUp() override {
#ifndef GUI_TEST_WITH_X
    setenv("DISPLAY", ":4999", 1);
#endif
    m_home = std::make_unique<temp_home_t>();
    m_init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    config_reporter() = [](std::string const&, std::string const&) {};
    auto& seam = editor_desktop::seam();
    seam.font_families = [] { return desktop().families; };
    seam.info_box = [](const juce::String& title, const juce::String& text) {
      desktop().boxes.push_back({title.toStdString(), text.toStdString()});
    };
  }
  void TearDown() override {
    m_init.reset();
    m_home.reset();
  }
  static std::filesystem::path home() { return std::filesystem::path(getenv("HOME")); }

 private:
  std::unique_ptr<temp_home_t> m_home;
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> m_init;
};

inline ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new environment_t);

// A processor and its editor, made through createEditor as a host does.
struct instance_t {
  std::unique_ptr<plugin_processor_t> processor = std::make_unique<plugin_processor_t>();
  std::unique_ptr<plugin_editor_t> editor;

  instance_t() { open(); }
  ~instance_t() {
    editor.reset();
    processor.reset();
  }
  void open() { editor.reset(dynamic_cast<plugin_editor_t*>(processor->createEditor())); }
  void close() { editor.reset(); }
};

// `c`'s bounds in the coordinates of `top`.
inline juce::Rectangle<int> bounds_in(const juce::Component& top, const juce::Component& c) {
  return top.getLocalArea(&c, c.getLocalBounds());
}

inline void pump(int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// Runs the loop until `label` shows `text`, for at most `ms`.
inline bool pump_until_text(const juce::Label& label, const juce::String& text, int ms = 2000) {
  for (int waited = 0; waited < ms && label.getText() != text; waited += 20) pump(20);
  return label.getText() == text;
}

}  // namespace editor_test
