// Wave form view with the editor's colours: what is drawn in each mode, the column geometry, the
// centre, the history, the drag out.
#include <gtest/gtest.h>

#include "plug-in/gui_components/external_drag.h"
#include "plug-in/gui_components/wave_form.h"
#include "plug-in/media/record_files.h"
#include "tests/plug-in/gui_components/gui_test_env.h"
#include "tests/temp_home.h"

namespace {

const juce::uint32 k_recorded = 0xffa11447, k_idle = 0xfffffab2, k_playing = 0xff0981f0, k_hint = 0xffa16aad,
                   k_back = 0xff1b1a1a;

struct wave_fixture : ::testing::Test {
  mtr::meter_info_t meter;
  wave_form_t view;
  juce::String selected;
  void SetUp() override {
    view.frame_colour = juce::Colour(0x00ffffff);
    view.background_colour = juce::Colour(k_back);
    view.recorded_colour = juce::Colour(k_recorded);
    view.playing_colour = juce::Colour(k_playing);
    view.idle_colour = juce::Colour(k_idle);
    view.text_colour = juce::Colour(k_hint);
    view.line_colour = juce::Colour(0xffa11447);
    view.file_name_provider = [this] { return selected; };
    view.setSize(300, 60);
    view.enable_optimized_drawing(true);
    view.meter = &meter;
  }
  void sample(float hi, float lo) {
    std::lock_guard lock(meter.mutex);
    meter.max_sample = hi;
    meter.min_sample = lo;
  }
  juce::Image draw() { return gui_test::snapshot(view); }
};

// The rows of column x drawn in `colour`: {first, count}, or {-1, 0}.
std::pair<int, int> rows_of(const juce::Image& image, int x, juce::uint32 colour) {
  int first = -1, n = 0;
  for (int y = 0; y < image.getHeight(); ++y)
    if (image.getPixelAt(x, y).getARGB() == colour) {
      if (first < 0) first = y;
      ++n;
    }
  return {first, n};
}

int columns_in(const juce::Image& image, int y, juce::uint32 colour) {
  int n = 0;
  for (int x = 0; x < image.getWidth(); ++x) n += image.getPixelAt(x, y).getARGB() == colour;
  return n;
}

TEST_F(wave_fixture, nothing_without_a_meter_and_the_hint_without_a_recording) {
  view.meter = nullptr;
  const juce::Image none = draw();
  EXPECT_EQ(none.getPixelAt(150, 30).getAlpha(), 0);
  EXPECT_EQ(none.getPixelAt(10, 10).getAlpha(), 0);

  view.meter = &meter;
  const juce::Image hint = draw();
  EXPECT_EQ(hint.getPixelAt(10, 3).getARGB(), k_back);
  EXPECT_GT(columns_in(hint, 30, k_hint) + columns_in(hint, 32, k_hint) + columns_in(hint, 34, k_hint), 5);
  for (int y = 0; y < 60; y += 5) EXPECT_NE(hint.getPixelAt(150, y).getRed(), 0xcf) << y;  // no centre line
  EXPECT_EQ(rows_of(hint, 150, k_recorded).second, 0);
}

TEST_F(wave_fixture, column_heights_and_clamping) {
  view.live = true;
  view.recording = true;
  struct column_case {
    float hi, lo;
    int first, rows;
  };
  // H = 60: full scale spans y 2 .. 57 (H - 4 rows); silence has no height at 2 + 30.
  for (const column_case c : {column_case{1.0f, -1.0f, 2, 56}, column_case{1.7f, -3.0f, 2, 56}, column_case{0.5f, 0.0f, 17, 14}}) {
    SCOPED_TRACE(c.hi);
    view.clear_gui();
    const float a = std::min(c.hi, 1.0f), b = std::max(c.lo, -1.0f);
    view.history.push_back({a, b, 1.0f});  // the column before the newest: x = 149, clear of the line
    sample(c.hi, c.lo);
    const auto rows = rows_of(draw(), 149, k_recorded);
    EXPECT_EQ(rows.first, c.first);
    EXPECT_EQ(rows.second, c.rows);
  }
  const auto silent = view.column_rect(0, 0.0f, 0.0f);
  EXPECT_EQ(silent.getY(), 32.0f);
  EXPECT_EQ(silent.getHeight(), 0.0f);
}

TEST_F(wave_fixture, live_columns_around_the_centre) {
  struct width_case {
    int column_width, columns, centre, max_live;
  };
  for (const width_case c : {width_case{1, 300, 150, 151}, width_case{2, 150, 150, 76}}) {
    SCOPED_TRACE(c.column_width);
    view.column_width = c.column_width;
    view.resized();
    EXPECT_EQ(view.columns, c.columns);
    EXPECT_EQ(view.centre(), c.centre);
    view.live = true;
    view.recording = true;
    view.clear_gui();
    for (int i = 0; i < 400; ++i) view.history.push_back({0.5f, -0.5f, 1.0f});
    sample(0.5f, -0.5f);
    const juce::Image image = draw();
    EXPECT_EQ(columns_in(image, 40, k_recorded), c.max_live * c.column_width - 1);  // the centre line covers one pixel
    // The newest column starts at the centre; nothing right of its end.
    EXPECT_EQ(image.getPixelAt(c.centre + c.column_width - 1, 40).getARGB(), c.column_width > 1 ? k_recorded : image.getPixelAt(c.centre, 40).getARGB());
    EXPECT_EQ(image.getPixelAt(c.centre + c.column_width + 1, 40).getARGB(), k_back);
  }
}

TEST_F(wave_fixture, thumbnail_points_from_the_play_index) {
  selected = "take.wav";
  view.column_width = 2;
  view.resized();
  view.playing = true;
  view.thumbnail.assign(3, thumbnail_point_t{0.8f, -0.8f, 0});
  view.thumbnail[1] = {0.2f, -0.2f, 0};
  struct index_case {
    int play_index, x_of_point_1;
  };
  for (const index_case c : {index_case{1, 150}, index_case{0, 152}, index_case{-1, 154}}) {
    SCOPED_TRACE(c.play_index);
    view.play_index = c.play_index;
    const juce::Image image = draw();
    // Point 1 is the short one: playing colour at its x only in the middle rows.
    EXPECT_EQ(image.getPixelAt(c.x_of_point_1 + 1, 30).getARGB(), k_playing);
    EXPECT_NE(image.getPixelAt(c.x_of_point_1 + 1, 12).getARGB(), k_playing);
    EXPECT_EQ(image.getPixelAt(c.x_of_point_1 - 1, 12).getARGB(), k_playing);  // the tall point 0 just left of it
  }
  // The first point at play index -1 sits one column right of the centre line.
  view.play_index = -1;
  view.thumbnail.assign(1, thumbnail_point_t{0.8f, -0.8f, 0});
  const juce::Image image = draw();
  EXPECT_EQ(image.getPixelAt(152, 12).getARGB(), k_playing);
  EXPECT_NE(image.getPixelAt(149, 12).getARGB(), k_playing);
}

TEST_F(wave_fixture, narrower_resize_keeps_the_oldest_columns) {
  view.history.set_capacity(300);
  view.history.clear();
  for (int i = 0; i < 300; ++i) view.history.push_back({float(i), 0.0f, 0.0f});
  view.setSize(100, 60);
  EXPECT_EQ(view.columns, 100);
  ASSERT_EQ(view.history.size(), 100u);
  EXPECT_EQ(view.history.front()[0], 0.0f);
  EXPECT_EQ(view.history.back()[0], 99.0f);
  view.column_gap = -5;  // a step below 1 counts as 1
  view.resized();
  EXPECT_EQ(view.columns, 100);
}

TEST_F(wave_fixture, drags_out_only_an_existing_selected_recording) {
  temp_home_t home;
  juce::StringArray dragged;
  gui::set_external_drag([&](const juce::StringArray& files, bool can_move) {
    EXPECT_FALSE(can_move);
    dragged.addArray(files);
    return true;
  });
  gui_test::focus_window_t window(300, 60);
  window.addAndMakeVisible(view);
  auto* peer = window.getPeer();
  ASSERT_NE(peer, nullptr);
  juce::int64 t = juce::Time::currentTimeMillis();
  auto gesture = [&](juce::ModifierKeys button) {
    const auto none = juce::ModifierKeys();
    for (auto [at, mods] : {std::pair{juce::Point<float>(10, 10), none}, {juce::Point<float>(10, 10), button},
                            {juce::Point<float>(60, 30), button}, {juce::Point<float>(90, 40), button}, {juce::Point<float>(90, 40), none}}) {
      peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, t += 600);
    }
  };
  const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
  const auto right = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);

  // Headless JUCE has no display list, and its drag image's dismissal needs one: the gestures here
  // are those that start no internal drag; the drag's start is called as JUCE calls it.
  gesture(left);  // nothing selected
  EXPECT_FALSE(view.isDragAndDropActive());
  selected = "take.wav";
  gesture(right);
  EXPECT_FALSE(view.isDragAndDropActive());
  const juce::DragAndDropTarget::SourceDetails details(juce::var(""), &view, {});
  view.dragOperationStarted(details);  // the recording was deleted outside the plug-in
  EXPECT_TRUE(dragged.isEmpty());
  const juce::File file = record_files_folder().getChildFile("take.wav");
  ASSERT_TRUE(file.create());
  view.dragOperationStarted(details);
  EXPECT_EQ(dragged, juce::StringArray(file.getFullPathName()));
  gui::set_external_drag(nullptr);
  window.removeChildComponent(&view);
}

}  // namespace
