// One 40 ms timer tick of the editor's views: the four stereo meter views (230 x 13) at live
// levels and the 465 x 115 wave form while recording with a full history. Prints ms per tick, a
// plain fill of the same areas as the baseline, and the ratio of the tick to its 40 ms period.
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "plug-in/gui_components/meter_gui.h"
#include "plug-in/gui_components/wave_form.h"

namespace {

// Times one refresh of four meter views and a wave form, painted off screen, against plain fills
// of the same areas. Each tick first writes new levels into the meter structures under their
// locks, then paints the views that point at them. The wave form shares the second meter with one
// of the views. Channels, style and history are set up before timing starts, so only the level
// update and the painting are measured.
void editor_style(meter_gui_t& v) {
  v.background_colour = juce::Colour(0xff1b1a1a);
  v.low_colour = v.mid_colour = v.high_colour = juce::Colour(0xff66a981);
  v.unlit_colour = juce::Colour(0xff303030);
  v.hold_colour = juce::Colour(0xff8e8e8e);
  v.peak_box_size = 6;
  v.peak_box_gap = 2;
  v.peak_clip_colour = juce::Colour(0xffda5c79);
  v.peak_low_colour = juce::Colour(0xff303030);
  v.peak_mid_colour = juce::Colour(0xfffeb686);
  meter_gui_t::mark_t zero;
  zero.colour = juce::Colour(0xffa11447);
  zero.full_line = true;
  v.marks = {zero};
  v.mark_length = 1;
}

// Gives the mean over all runs, with the pass number handed to f: 500 runs in 20 ms make 0.04 ms.
// runs must be above zero.
template <typename F>
double ms_per_run(int runs, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f(i);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

int main() {
  setenv("DISPLAY", ":4999", 0);  // headless when there is no display of our own
  juce::ScopedJuceInitialiser_GUI juce_init;
  // Declared before the views and the wave form, which keep raw pointers into this array, so that
  // it outlives them.
  mtr::meter_info_t meters[4];
  std::vector<std::unique_ptr<meter_gui_t>> views;
  for (auto& m : meters) {
    // The channels must exist before the timed loop, which only writes to those it finds.
    mtr::set_num_channels(m, 2);
    auto v = std::make_unique<meter_gui_t>("meter");
    editor_style(*v);
    v->setSize(230, 13);
    v->enable_optimized_drawing(true);
    v->meter = &m;
    v->live = true;
    views.push_back(std::move(v));
  }
  wave_form_t wave;
  wave.background_colour = juce::Colour(0xff1b1a1a);
  wave.recorded_colour = juce::Colour(0xffa11447);
  wave.idle_colour = juce::Colour(0xfffffab2);
  wave.line_colour = juce::Colour(0xffa11447);
  wave.setSize(465, 115);
  wave.enable_optimized_drawing(true);
  wave.meter = &meters[1];
  wave.live = wave.recording = true;
  // 600 entries are more than the 465 pixels of width.
  for (int i = 0; i < 600; ++i) wave.history.push_back({0.6f, -0.5f, 1.0f});

  juce::Image meter_image(juce::Image::ARGB, 230, 13, true);
  juce::Image wave_image(juce::Image::ARGB, 465, 115, true);
  const int runs = 500;
  const double tick = ms_per_run(runs, [&](int i) {
    // Climbs 1 dB a tick from -60 to +9 and then wraps: tick 69 gives 9, tick 70 gives -60 again.
    // The changing level keeps the views from being handed the same values on successive ticks.
    const float level = -60.0f + static_cast<float>(i % 70);
    for (auto& m : meters) {
      // Held for one meter's update only and released before the painting below starts.
      std::lock_guard lock(m.mutex);
      for (auto& c : m.channels) c.level_db = c.hold_db = c.max_hold_db = level;
      m.max_sample = 0.7f * std::sin(0.1f * static_cast<float>(i)) + 0.2f;
      m.min_sample = -m.max_sample;
    }
    // The four views paint over each other in one image, since only the time matters and not the
    // picture.
    for (auto& v : views) {
      juce::Graphics g(meter_image);
      v->paintEntireComponent(g, true);
    }
    juce::Graphics g(wave_image);
    wave.paintEntireComponent(g, true);
  });
  const double fill = ms_per_run(runs, [&](int i) {
    const juce::Colour c = juce::Colour(0xff1b1a1a).withAlpha(static_cast<juce::uint8>(254 + (i & 1)));
    // Four fills of the small image stand against the four views, so both sides cover the same
    // area.
    for (int v = 0; v < 4; ++v) {
      juce::Graphics g(meter_image);
      g.fillAll(c);
    }
    juce::Graphics g(wave_image);
    g.fillAll(c);
  });
  std::printf("gui_views_bench: 4 stereo meter views 230 x 13 and the wave form 465 x 115 recording, %d ticks\n", runs);
  std::printf("one tick: %.4f ms\n", tick);
  std::printf("plain fill of the same areas: %.4f ms (the tick is %.1fx)\n", fill, tick / fill);
  // The share of the period that a tick uses: 0.4 ms would print 0.01000.
  std::printf("tick against its 40 ms period: ratio %.5f\n", tick / 40.0);
  return 0;
}
