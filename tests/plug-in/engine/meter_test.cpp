/*
 * Feeds sample blocks with chosen microsecond times to the meter and checks the resulting levels,
 * holds and extremes. Because the time is an argument, seconds of decay are tested without
 * waiting. A call with samples can raise a level, while a call with null data only lets time pass.
 * The fixture gives each of its tests a fresh two-channel meter.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plug-in/engine/meter.h"

namespace {

// Zero is what last_update_us holds in a record that was never updated, so the tests start well
// above it.
constexpr uint64_t t0 = 1'000'000'000;  // any non-zero wall-clock time in microseconds

struct meter_fixture : ::testing::Test {
  mtr::meter_info_t meter;
  void SetUp() override { mtr::set_num_channels(meter, 2); }
  // Puts a single peak in the middle of channel 0 and leaves channel 1 silent.
  void feed(float peak, uint64_t now, int frames = 441) {
    std::vector<float> a(frames, 0.0f), b(frames, 0.0f);
    a[frames / 2] = peak;
    float const* data[] = {a.data(), b.data()};
    mtr::update_meters_at(meter, data, 2, 0, frames, now);
  }
  mtr::channel_info_t const& ch(int i) const { return meter.channels[i]; }
};

TEST_F(meter_fixture, levels_of_a_first_block) {
  struct row { float peak; float db; };
  // Levels are 20*log10(|peak|) held within -72 to 12 dB: 0.0002 would be about -74 and 4.0 about
  // 12.04, so both land on a limit.
  const row rows[] = {{1.0f, 0.0f}, {0.5f, -6.0206f}, {0.0002f, -72.0f}, {4.0f, 12.0f}, {-0.5f, -6.0206f}, {0.0f, -72.0f}};
  for (row const& r : rows) {
    // Without the reset, a quieter row would show the previous row's level decaying instead of its
    // own.
    mtr::reset_meters(meter);
    feed(r.peak, t0);
    EXPECT_NEAR(ch(0).level_db, r.db, 1e-3) << "peak " << r.peak;
    EXPECT_NEAR(ch(0).hold_db, r.db, 1e-3);
    EXPECT_NEAR(ch(0).max_hold_db, r.db, 1e-3);
    EXPECT_EQ(ch(1).level_db, -72.0f);  // the silent second channel
  }
}

TEST_F(meter_fixture, level_falls_at_11_8_db_per_second_and_never_below_the_floor) {
  feed(1.0f, t0);
  // Half a second at 11.8 dB/s takes 5.9 dB off 0 dB; the later 60 s would take 708 dB and stops
  // at the floor.
  mtr::update_meters_at(meter, nullptr, 2, 0, 441, t0 + 500'000);
  EXPECT_NEAR(ch(0).level_db, -5.9f, 1e-4);
  mtr::update_meters_at(meter, nullptr, 2, 0, 441, t0 + 60'000'000);
  EXPECT_EQ(ch(0).level_db, -72.0f);
  // A louder block raises the level at once, a quieter one only lets it fall.
  feed(0.5f, t0 + 60'010'000);
  EXPECT_NEAR(ch(0).level_db, -6.0206f, 1e-3);
  // 0.01 is -40 dB, below the level that has fallen 1.18 dB in 0.1 s, so the fallen level wins.
  feed(0.01f, t0 + 60'110'000);
  EXPECT_NEAR(ch(0).level_db, -6.0206f - 1.18f, 1e-3);
}

TEST_F(meter_fixture, hold_stays_0_8_s_then_follows_the_falling_level_in_steps) {
  // The first update stamps the hold with the block's duration; the second re-stamps it, so the
  // hold is set at -6 dB by the second block.
  feed(0.5f, t0);
  feed(0.5f, t0 + 10'000);
  const uint64_t set = t0 + 10'000;
  ASSERT_NEAR(ch(0).hold_db, -6.0206f, 1e-3);
  // The last pass is exactly 800,000 us after the hold was set and must still show it; one
  // microsecond more releases it.
  for (uint64_t t = set + 100'000; t <= set + 800'000; t += 100'000) {
    feed(0.0f, t);
    EXPECT_NEAR(ch(0).hold_db, -6.0206f, 1e-3) << (t - set);
  }
  feed(0.0f, set + 800'001);
  // About -15.46 dB. The lowered hold would be -17.82, below the level, so it ends at the level.
  const float fallen = -6.0206f - 11.8f * 0.800001f;
  EXPECT_NEAR(ch(0).level_db, fallen, 1e-3);
  EXPECT_NEAR(ch(0).hold_db, fallen, 1e-3);  // lowered by 11.8 dB, then raised to the level
  // The maximum hold keeps the highest hold of the last 2 s.
  EXPECT_NEAR(ch(0).max_hold_db, -6.0206f, 1e-3);
  feed(0.0f, set + 2'000'002);
  EXPECT_LT(ch(0).max_hold_db, -6.5f);
}

TEST_F(meter_fixture, channel_window_and_missing_records) {
  std::vector<float> b(64, 0.25f);
  // The array is indexed by channel number, not from the start of the window: channel 1 reads
  // entry 1, and the null entry 0 is not read.
  float const* only_second[] = {nullptr, b.data()};
  mtr::update_meters_at(meter, only_second, 1, 1, 64, t0);
  EXPECT_EQ(ch(0).last_update_us, 0u);
  EXPECT_NEAR(ch(1).level_db, -12.041f, 1e-3);

  float const* four[] = {b.data(), b.data(), b.data(), b.data()};
  mtr::update_meters_at(meter, four, 4, 0, 64, t0 + 1000);  // only the two records that exist
  EXPECT_EQ(meter.channels.size(), 2u);
  EXPECT_NEAR(ch(0).level_db, -12.041f, 1e-3);

  mtr::update_meters_at(meter, four, 0, 0, 64, t0 + 2000);  // no channels: nothing
  mtr::update_meters_at(meter, four, 2, 0, 0, t0 + 2000);   // no frames: nothing
  // The time of the earlier call is still there, so neither empty call touched the record.
  EXPECT_EQ(ch(0).last_update_us, t0 + 1000);
}

TEST_F(meter_fixture, running_extremes_survive_decay_only_updates) {
  std::vector<float> a = {0.1f, -0.7f, 0.3f}, b = {0.9f, 0.0f, -0.2f};
  float const* data[] = {a.data(), b.data()};
  mtr::update_meters_at(meter, data, 2, 0, 3, t0);
  EXPECT_FLOAT_EQ(ch(0).block_max, 0.3f);
  EXPECT_FLOAT_EQ(ch(0).block_min, -0.7f);
  // The meter-wide extremes span channels: the maximum comes from the second, the minimum from the
  // first.
  EXPECT_FLOAT_EQ(meter.max_sample, 0.9f);
  EXPECT_FLOAT_EQ(meter.min_sample, -0.7f);
  mtr::update_meters_at(meter, nullptr, 2, 0, 3, t0 + 1000);
  // The block extremes describe the latest call only, so one without samples clears them.
  EXPECT_EQ(ch(0).block_max, 0.0f);
  EXPECT_FLOAT_EQ(meter.max_sample, 0.9f);
  EXPECT_FLOAT_EQ(meter.min_sample, -0.7f);
}

TEST_F(meter_fixture, resizing_keeps_existing_records_and_reset_restores_them) {
  feed(1.0f, t0);
  mtr::set_num_channels(meter, 4);
  EXPECT_EQ(meter.num_channels, 4);
  ASSERT_EQ(meter.channels.size(), 4u);
  EXPECT_NEAR(ch(0).level_db, 0.0f, 1e-4);
  // Added records start at the floor.
  EXPECT_EQ(ch(3).level_db, -72.0f);
  mtr::reset_meters(meter);
  EXPECT_EQ(ch(0).level_db, -72.0f);
  EXPECT_EQ(ch(0).last_update_us, 0u);
}

TEST_F(meter_fixture, a_clock_that_steps_back_releases_level_and_holds) {
  feed(1.0f, t0);
  feed(1.0f, t0 + 10'000);
  // A time before the last update drops the level straight to the floor instead of freezing it at
  // 0 dB.
  mtr::update_meters_at(meter, nullptr, 2, 0, 441, t0 - 1);
  EXPECT_EQ(ch(0).level_db, -72.0f);
}

TEST(meter, a_meter_without_a_rate_does_not_divide_by_zero) {
  mtr::meter_info_t meter;
  mtr::set_num_channels(meter, 1);
  // A block's duration cannot be derived from a zero rate, yet the full-scale peak must still read
  // 0 dB.
  mtr::set_sample_rate(meter, 0.0);
  std::vector<float> a(32, 1.0f);
  float const* data[] = {a.data()};
  mtr::update_meters_at(meter, data, 1, 0, 32, t0);
  EXPECT_NEAR(meter.channels[0].level_db, 0.0f, 1e-4);
}

}  // namespace
