// Meter view with the editor's style, taken from the editor's own element tree: lit length,
// colours, peak box, bar layout, the 0 dB mark, copying.
#include <gtest/gtest.h>

#include "plug-in/editor/components.h"
#include "plug-in/gui_components/meter_gui.h"
#include "tests/plug-in/gui_components/gui_test_env.h"

namespace {

const juce::uint32 k_lit = 0xff66a981, k_unlit = 0xff303030, k_back = 0xff1b1a1a, k_mark = 0xffa11447;

// The style the editor gives its first meter (the other three copy it).
void editor_style(meter_gui_t& v) {
  components_t editor_tree;
  v.copy_parameters(editor_tree.plugin_input_meter);
  v.bar_inset = editor_tree.plugin_input_meter.bar_inset;  // not part of copy_parameters, but of the look
}

TEST(editor_meter_style, one_full_zero_mark_and_one_pixel_borders) {
  components_t editor_tree;
  for (meter_gui_t* m : {&editor_tree.plugin_input_meter, &editor_tree.plugin_output_meter, &editor_tree.ext_in_meter,
                         &editor_tree.ext_out_meter}) {
    ASSERT_EQ(m->marks.size(), 1u);
    EXPECT_EQ(m->marks[0].db, 0.0f);
    EXPECT_EQ(m->marks[0].colour, juce::Colour(k_mark));
    EXPECT_TRUE(m->marks[0].full_line);
    EXPECT_FALSE(m->marks[0].show_label);
    EXPECT_EQ(m->mark_length, 1);
    EXPECT_EQ(m->bar_inset, 0);
    EXPECT_EQ(m->channel_gap, 1);
    EXPECT_EQ(m->label_height, 0);
  }
}

struct meter_fixture : ::testing::Test {
  mtr::meter_info_t meter;
  meter_gui_t view{"meter"};
  void SetUp() override {
    editor_style(view);
    view.meter = &meter;
    view.live = true;
  }
  juce::Image draw(int w, int h) {
    view.setSize(w, h);
    view.enable_optimized_drawing(true);  // as the redraw manager does at registration
    return gui_test::snapshot(view);
  }
  void levels(std::initializer_list<float> level_db, float max_hold_db) {
    mtr::set_num_channels(meter, static_cast<int>(level_db.size()));
    std::lock_guard lock(meter.mutex);
    size_t i = 0;
    for (float l : level_db) {
      meter.channels[i].level_db = l;
      meter.channels[i].hold_db = mtr::floor_db;  // keeps the hold line at the bar's start
      meter.channels[i].max_hold_db = max_hold_db;
      ++i;
    }
  }
};

// One past the last pixel of the row that shows the lit colour exactly (0 when none).
int lit_end(const juce::Image& image, int y) {
  int end = 0;
  for (int x = 0; x < image.getWidth(); ++x)
    if (image.getPixelAt(x, y).getARGB() == k_lit) end = x + 1;
  return end;
}

TEST_F(meter_fixture, level_table) {
  struct level_case {
    float level_db;
    float lit;
    juce::uint32 at_5;
    juce::uint32 peak_box;
  };
  const level_case cases[] = {
      {-80.0f, 0.0f, k_unlit, 0xff303030},
      {-72.0f, 0.0f, k_unlit, 0xff303030},
      {-6.0f, 174.4f, k_lit, 0xfffeb686},
      {0.0f, 190.3f, k_lit, 0xffda5c79},
      {12.0f, 222.0f, k_lit, 0xffda5c79},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level_db);
    levels({c.level_db}, c.level_db);
    const juce::Image image = draw(230, 30);
    EXPECT_EQ(lit_end(image, 15), static_cast<int>(c.lit));
    EXPECT_EQ(image.getPixelAt(5, 15).getARGB(), c.at_5);
    EXPECT_EQ(image.getPixelAt(226, 15).getARGB(), c.peak_box);
    EXPECT_EQ(image.getPixelAt(222, 15).getARGB(), k_back);  // the gap before the peak box
  }
  // The 0 dB mark crosses the bar and both tick zones, at 72/84 of the 222 px bar (190.3): most of
  // its pixel is the mark's colour, from the first row to the last.
  levels({-72.0f}, -72.0f);
  const juce::Image image = draw(230, 30);
  for (int y : {0, 1, 15, 28, 29}) {
    const juce::Colour p = image.getPixelAt(190, y);
    EXPECT_GE(p.getRed() - p.getGreen(), 0x50) << y;
  }
}

// The runs of rows at column x showing the unlit colour: {first row, row count} each.
std::vector<std::pair<int, int>> unlit_runs(const juce::Image& image, int x) {
  std::vector<std::pair<int, int>> runs;
  for (int y = 0; y < image.getHeight(); ++y) {
    if (image.getPixelAt(x, y).getARGB() != k_unlit) continue;
    if (!runs.empty() && runs.back().first + runs.back().second == y) {
      ++runs.back().second;
    } else {
      runs.push_back({y, 1});
    }
  }
  return runs;
}

TEST_F(meter_fixture, stereo_bars) {
  levels({-72.0f, -72.0f}, -72.0f);
  // 30 px: two bars of 14 px one apart; each loses the mark insets above and below.
  EXPECT_EQ(unlit_runs(draw(230, 30), 100), (std::vector<std::pair<int, int>>{{1, 12}, {16, 12}}));
  // The editor's 13 px: two stripes of 4 px.
  EXPECT_EQ(unlit_runs(draw(230, 13), 100), (std::vector<std::pair<int, int>>{{1, 4}, {8, 4}}));
}

TEST_F(meter_fixture, no_channels_one_unlit_bar_and_no_meter_nothing) {
  const juce::Image image = draw(230, 13);
  EXPECT_EQ(unlit_runs(image, 5), (std::vector<std::pair<int, int>>{{1, 11}}));
  EXPECT_EQ(unlit_runs(image, 220), (std::vector<std::pair<int, int>>{{1, 11}}));
  view.meter = nullptr;
  const juce::Image none = draw(230, 13);
  EXPECT_EQ(none.getPixelAt(5, 5).getAlpha(), 0);
}

TEST_F(meter_fixture, copy_leaves_binding_flags_and_labels) {
  meter_gui_t copy("copy");
  mtr::meter_info_t other;
  copy.meter = &other;
  copy.channel = 1;
  copy.label_height = 12;
  copy.label_colour = juce::Colours::red;
  view.setBounds(3, 4, 230, 13);
  view.channel = -1;
  view.vertical = true;
  view.label_height = 5;
  copy.copy_parameters(view);
  EXPECT_EQ(copy.meter, &other);
  EXPECT_EQ(copy.channel, 1);
  EXPECT_FALSE(copy.live);
  EXPECT_FALSE(copy.vertical);
  EXPECT_EQ(copy.label_height, 12);
  EXPECT_EQ(copy.label_colour, juce::Colours::red);
  EXPECT_EQ(copy.getBounds(), juce::Rectangle<int>(3, 4, 230, 13));
  EXPECT_EQ(copy.peak_box_size, 6);
  EXPECT_EQ(copy.unlit_colour, juce::Colour(k_unlit));
  ASSERT_EQ(copy.marks.size(), 1u);
  EXPECT_EQ(copy.marks[0].colour, juce::Colour(0xffa11447));
}

}  // namespace
