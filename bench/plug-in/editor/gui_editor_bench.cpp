// Paints the whole editor of the MIDI variant (stereo paths, meters live, the wave form recording)
// into a 600 x 850 image, frame after frame, with the meters fed a new block before each frame.
// Prints ms per frame, a plain fillAll of the same image as the baseline from the same run, and the
// ratio of the frame to the 33.3 ms budget of a 30 Hz redraw.
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "plug-in/engine/startup_services.h"
#include "tests/plug-in/editor/editor_shot_state.h"
#include "tests/temp_home.h"

namespace {

using clock_type = std::chrono::steady_clock;

template <typename F>
double ms_per_run(int runs, F&& f) {
  const auto start = clock_type::now();
  for (int n = 0; n < runs; ++n) f(n);
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count() / runs;
}

}  // namespace

int main() {
  setenv("DISPLAY", ":4999", 1);
  temp_home_t home;
  juce::ScopedJuceInitialiser_GUI gui;
  config_reporter() = [](std::string const&, std::string const&) {};
  auto p = std::make_unique<plugin_processor_t>();
  std::unique_ptr<plugin_editor_t> ed(dynamic_cast<plugin_editor_t*>(p->createEditor()));
  if (ed == nullptr) return 1;
  editor_shot::show_state(*ed, *p);
  auto& wave = ed->components.wave_form;
  wave.meter = p->m_meter_ext_in.get();
  wave.recording = wave.live = true;

  std::vector<float> left(256), right(256);
  const float* data[2] = {left.data(), right.data()};
  juce::Image image(juce::Image::ARGB, 600, 850, true);
  const int frames = 200;
  auto feed = [&](int n) {
    for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = 0.5f * std::sin(0.05f * float(i + 256 * size_t(n)));
    for (auto* m : {p->m_meter_plugin_in.get(), p->m_meter_plugin_out.get(), p->m_meter_ext_in.get(), p->m_meter_ext_out.get()})
      mtr::update_meters(*m, data, 2, 0, 256);
  };
  for (int n = 0; n < 20; ++n) {  // warm-up: fonts, paths, the wave form's history
    feed(n);
    juce::Graphics g(image);
    ed->paintEntireComponent(g, true);
  }
  const double frame = ms_per_run(frames, [&](int n) {
    feed(n);
    juce::Graphics g(image);
    ed->paintEntireComponent(g, true);
  });
  const double fill = ms_per_run(frames, [&](int) {
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff272728));
  });
  ed.reset();
  p.reset();
  std::printf("editor frame (600 x 850, MIDI variant): %.3f ms\n", frame);
  std::printf("plain fillAll of the same image: %.3f ms (frame / fill %.1f)\n", fill, frame / fill);
  std::printf("editor frame against the 33.3 ms budget at 30 Hz: ratio %.4f\n", frame / (1000.0 / 30.0));
  return 0;
}
