// Lays out and paints a 60-block tree the shape of the editor's window (600 x 850): a title row,
// four device blocks of labels, fields, buttons and pictures, the recordings row. Prints the time
// of one layout plus paint, a plain fillAll of the same image as the baseline, and the ratio of the
// layout plus paint to the 33.3 ms frame of a 30 Hz redraw.
#include <BinaryData.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "plug-in/gui_components/component.h"
#include "plug-in/gui_components/drawable_button.h"
#include "plug-in/gui_components/image.h"
#include "plug-in/gui_components/label.h"
#include "plug-in/gui_components/text_button.h"
#include "plug-in/gui_components/text_editor.h"

namespace {

// Measures a resize and repaint of a nested component tree against a flat fill of the same image.
// The constructor nests rows and columns under root and hangs widgets on them through add(), which
// gives the layout a bare pointer and leaves ownership with the tree. The tree needs JUCE running,
// so main starts the initialiser first and builds the tree once, outside the timed passes. Both
// timings go through ms_per_run and draw into one shared image.
struct tree_t {
  component_t root{"editor"};
  // Owns the widgets, while the layout gets only raw pointers to them. Being declared after root,
  // they are destroyed before it.
  std::vector<std::unique_ptr<juce::Component>> widgets;
  int blocks = 1;

  // T has to derive from both juce::Component, for the ownership list, and block_t, for the
  // layout. The returned pointer stays valid as long as the tree.
  template <typename T>
  T* add(std::shared_ptr<block_t> parent, std::unique_ptr<T> w, int justification) {
    // Taken before the move below, which leaves w empty.
    T* raw = w.get();
    raw->type = justification;
    parent->add_child_block(static_cast<block_t*>(raw));
    widgets.push_back(std::move(w));
    ++blocks;
    return raw;
  }
  std::unique_ptr<label_t> label(const char* text, int w) {
    auto l = std::make_unique<label_t>("label", text);
    l->setSize(w, 22);
    l->setFont(juce::Font(13.32f));
    l->setColour(juce::Label::backgroundColourId, juce::Colour(0xff303030));
    l->setColour(juce::Label::textColourId, juce::Colours::white);
    l->set_rounded(5.0f, 15);
    return l;
  }
  std::unique_ptr<image_t> picture(const char* name, int w, int h) {
    auto i = std::make_unique<image_t>(name);
    i->setSize(w, h);
    i->add_image(name);
    return i;
  }

  tree_t() {
    root.setSize(600, 850);
    root.background = juce::Colour(0xff1e1e1e);
    auto title = root.add_row(50, 0);
    ++blocks;
    add(title, picture("logo_svg", 40, 40), juce::Justification::left);
    add(title, label("Tarnel", 200), juce::Justification::centred);
    // Each pass adds 12 blocks: the device row, its two columns, three inner rows and six widgets.
    // With 4 blocks before the loop and 8 after it, the count ends at 4 + 48 + 8 = 60.
    for (int d = 0; d < 4; ++d) {
      auto device = root.add_row(150, 8);
      auto left = device->add_column(300, 10);
      auto right = device->add_column(280, 10);
      // Rows and columns do not go through add(), so they are counted by hand: the device and its
      // two columns.
      blocks += 3;
      device->background = juce::Colour(0xff262626);
      device->set_rounded(8.0f, 15);
      auto r1 = left->add_row(26, 4);
      ++blocks;
      add(r1, picture("plug_ico_svg", 16, 16), juce::Justification::left);
      add(r1, label("Plugin Input", 200), juce::Justification::centredRight);
      auto r2 = left->add_row(26, 4);
      ++blocks;
      add(r2, label("Device name", 280), juce::Justification::centred);
      auto r3 = right->add_row(26, 4);
      ++blocks;
      auto field = std::make_unique<text_editor_t>("field", 0);
      field->setSize(80, 22);
      field->frame_outline = true;
      field->frame_radius = 5;
      field->frame_thickness = 1;
      // The false keeps the editor from sending a text change message.
      field->setText("256", false);
      add(r3, std::move(field), juce::Justification::left);
      auto button = std::make_unique<text_button_t>("button", "");
      button->setButtonText("Measure");
      button->setSize(90, 24);
      add(r3, std::move(button), juce::Justification::right);
      add(right, picture("mute_in_off_svg", 75, 30), juce::Justification::bottomRight);
    }
    auto records = root.add_row(120, 8);
    ++blocks;
    add(records, picture("file_list_svg", 20, 20), juce::Justification::topLeft);
    add(records, label("recording_1.wav", 300), juce::Justification::centredTop);
    add(records, label("0 ms", 120), juce::Justification::centred);
    add(records, label("no recorded files", 200), juce::Justification::bottom);
    add(records, picture("rec_start_svg", 60, 28), juce::Justification::bottomLeft);
    add(records, picture("play_start_svg", 60, 28), juce::Justification::bottomRight);
    auto icon = std::make_unique<drawable_button_t>("delete_icon");
    int size = 0;
    // Writes the byte count into size, so it has to run before set_parameters reads it. The data
    // is compiled into the program and is not freed here.
    const char* data = BinaryData::getNamedResource("delete_svg", size);
    icon->set_parameters(24, 24, data, size_t(size), juce::DrawableButton::ImageFitted);
    add(records, std::move(icon), juce::Justification::topRight);
  }
};

// Returns the mean, not the best or the median, so one slow pass raises the figure: 100 runs that
// take 250 ms in all give 2.5. The pass number goes to f so that it can vary its work. runs must
// be above zero.
template <typename F>
double ms_per_run(int runs, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f(i);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

int main() {
  // The final 0 keeps a DISPLAY that is already set. This comes before the initialiser so that
  // JUCE finds the variable when it looks for a display.
  setenv("DISPLAY", ":4999", 0);  // headless when there is no display of our own
  juce::ScopedJuceInitialiser_GUI juce_init;
  tree_t tree;
  // One row taller than the tree's base height, because odd passes grow the root to 851.
  juce::Image image(juce::Image::ARGB, 600, 851, true);
  const int runs = 100;
  const double layout_paint = ms_per_run(runs, [&](int i) {
    // The height alternates between 850 and 851 because JUCE does not call resized() when the size
    // stays the same.
    tree.root.setSize(600, 850 + (i & 1));  // a resize lays the whole tree out again
    juce::Graphics g(image);
    tree.root.paintEntireComponent(g, true);
  });
  const double fill = ms_per_run(runs, [&](int i) {
    juce::Graphics g(image);
    // An alpha of 200 or 201 makes the fill blend with the pixels below instead of just
    // overwriting them.
    g.fillAll(juce::Colour(0xff1e1e1e).withAlpha(static_cast<juce::uint8>(200 + (i & 1))));
  });
  std::printf("gui_kit_bench: %d blocks, 600 x 850\n", tree.blocks);
  std::printf("layout + paint: %.3f ms per frame\n", layout_paint);
  std::printf("plain fillAll of the same image: %.3f ms (layout + paint is %.1fx)\n", fill, layout_paint / fill);
  // A ratio of 1 would use up the whole frame; 3.33 ms gives about 0.1.
  std::printf("layout + paint against the 33.3 ms frame at 30 Hz: ratio %.4f\n", layout_paint / (1000.0 / 30.0));
  return 0;
}
