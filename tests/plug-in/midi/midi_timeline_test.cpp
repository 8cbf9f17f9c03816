#include "plug-in/midi/midi_timeline.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double rate = 48000;
constexpr int frames = 480;  // 10 ms blocks
constexpr int block = 480;

struct timeline_fixture_t : ::testing::Test {
  midi_timeline_t tl;
  std::atomic<int64_t> last_stopped{0};

  // The counter time of the block's first event: a quarter block (2.5 ms) after its place.
  double step(const midi_host_position_t& pos, uint32_t now_ms) {
    int64_t cur = midi_timeline_step(tl, pos, frames, rate, block, now_ms, last_stopped);
    return midi_timeline_start_ms(tl, cur, frames, rate);
  }
  static midi_host_position_t playing_at(int64_t p) {
    midi_host_position_t pos;
    pos.playing = true;
    pos.time_samples = p;
    return pos;
  }
};

TEST_F(timeline_fixture_t, a_chosen_output_anchors_a_stopped_transport_and_stopped_blocks_advance_a_block_each) {
  tl.was_playing = true;  // as the choice of an output leaves it
  midi_host_position_t stopped;
  stopped.time_samples = 96000;
  EXPECT_DOUBLE_EQ(step(stopped, 1000), 1002.5);
  EXPECT_EQ(last_stopped.load(), 96000);
  // Later stopped blocks follow the anchor, whatever moment they are processed at.
  EXPECT_DOUBLE_EQ(step(stopped, 1003), 1012.5);
  EXPECT_DOUBLE_EQ(step(stopped, 1030), 1022.5);
  EXPECT_EQ(last_stopped.load(), 96000 + 2 * frames);
}

TEST_F(timeline_fixture_t, playing_blocks_follow_the_anchor_of_the_transport_start_and_a_jump_re_anchors) {
  EXPECT_DOUBLE_EQ(step(playing_at(96000), 5000), 5002.5);
  EXPECT_DOUBLE_EQ(step(playing_at(96000 + frames), 5017), 5012.5);  // late processing does not move it
  EXPECT_DOUBLE_EQ(step(playing_at(96000 + 2 * frames), 5018), 5022.5);
  // A jump: anchored anew at the moment of the block.
  EXPECT_DOUBLE_EQ(step(playing_at(0), 7000), 7002.5);
  EXPECT_DOUBLE_EQ(step(playing_at(frames), 7001), 7012.5);
  // A stop anchors at the stop position.
  midi_host_position_t stopped;
  stopped.time_samples = 2 * frames;
  EXPECT_DOUBLE_EQ(step(stopped, 8000), 8002.5);
  EXPECT_DOUBLE_EQ(step(stopped, 8000), 8012.5);
}

TEST_F(timeline_fixture_t, a_loop_wrap_keeps_the_timeline_continuous) {
  // A loop of 4 quarter notes at 120 BPM: 2 s, 96000 samples; the host jumps back to its start after
  // the block that reaches its end.
  auto looped = [](int64_t p) {
    midi_host_position_t pos = playing_at(p);
    pos.looping = true;
    pos.loop_start_qn = 0;
    pos.loop_end_qn = 4;
    pos.qn_position = p / 24000.0;
    return pos;
  };
  const int64_t last = 95625;  // 3.984375 quarter notes: the loop end lies inside this block
  EXPECT_DOUBLE_EQ(step(looped(last - frames), 1000), 1002.5);
  EXPECT_FALSE(tl.loop_wrapped);
  EXPECT_DOUBLE_EQ(step(looped(last), 1010), 1012.5);
  EXPECT_TRUE(tl.loop_wrapped);
  EXPECT_DOUBLE_EQ(step(looped(0), 1020), 1022.5);  // back at the loop start, no re-anchor
  EXPECT_DOUBLE_EQ(step(looped(frames), 1030), 1032.5);
}

TEST_F(timeline_fixture_t, host_positions_without_a_usable_tempo_do_not_break_the_loop_maths) {
  for (double tempo : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    midi_host_position_t pos = playing_at(1000);
    pos.looping = true;
    pos.loop_end_qn = 4;
    pos.tempo = tempo;
    step(pos, 0);
    EXPECT_FALSE(tl.loop_wrapped) << tempo;
  }
}

TEST_F(timeline_fixture_t, the_first_stopped_block_takes_over_the_process_wide_stopped_position) {
  last_stopped = 4800;
  midi_host_position_t stopped;
  int64_t cur = midi_timeline_step(tl, stopped, frames, rate, block, 0, last_stopped);
  EXPECT_EQ(cur, 4800);
  EXPECT_EQ(midi_timeline_step(tl, stopped, frames, rate, block, 0, last_stopped), 4800 + frames);
  EXPECT_EQ(last_stopped.load(), 4800 + frames);
}

}  // namespace
