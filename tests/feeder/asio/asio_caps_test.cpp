/*
 * Checks the helpers that turn a driver's answers into device capabilities: the buffer sizes to
 * offer, the sample rates it accepts, and the change flags raised when something differs. They are
 * called directly with plain numbers and predicates, so no driver is involved.
 */
#include "feeder/asio/asio_caps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/log_capture.h"

TEST(asio_caps, buffer_size_lists) {
  struct row_t {
    // Granularity -1 doubles from the minimum, and 0 offers only the preferred size. A positive
    // step keeps both ends and the preferred size and adds common sizes that fit: 480 is a
    // multiple of 16 but not of 64, so only the 16-step row has it. Nothing above 32768 is
    // offered.
    int32_t min, max, pref, gran;
    std::vector<int32_t> sizes;
  } const rows[] = {
      {64, 2048, 256, -1, {64, 128, 256, 512, 1024, 2048}},
      {96, 1000, 200, 16, {96, 128, 200, 256, 480, 512, 1000}},
      {256, 256, 256, 0, {256}},
      {512, 256, 256, 0, {}},
      {512, 256, 256, 16, {}},
      {1, std::numeric_limits<int32_t>::max(), 1, -1,
       {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768}},
      {1 << 30, std::numeric_limits<int32_t>::max(), 1 << 30, -1, {}},
      {24000, 32768, 24000, 0, {24000}},
      {64, 65536, 64, 64, {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768}},
      // A preferred size outside the driver's own range is not offered.
      {64, 1024, 1 << 30, 64, {64, 128, 256, 512, 1024}},
      {64, 1024, -8, 64, {64, 128, 256, 512, 1024}},
      {64, 1 << 20, 40000, 64, {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.min << " " << r.max << " " << r.pref << " " << r.gran);
    EXPECT_EQ(asio_buffer_size_list(r.min, r.max, r.pref, r.gran), r.sizes);
  }
}

TEST(asio_caps, nonpositive_minimum_is_empty_and_logged) {
  log_capture_t log;
  EXPECT_TRUE(asio_buffer_size_list(0, 2048, 256, 0).empty());
  EXPECT_EQ(log.count("gives no sizes"), 1);
  EXPECT_TRUE(asio_buffer_size_list(-64, 2048, 256, -1).empty());
  EXPECT_EQ(log.count("gives no sizes"), 2);
  EXPECT_TRUE(asio_buffer_size_list(0, 2048, 256, 16).empty());
  EXPECT_TRUE(asio_buffer_size_list(-64, 2048, -64, 64).empty());
  // The log is cumulative: two earlier lines plus one for each of the two calls above.
  EXPECT_EQ(log.count("gives no sizes"), 4);
}

TEST(asio_caps, candidate_rates) {
  EXPECT_TRUE(asio_accepted_rates([](double) { return false; }).empty());
  EXPECT_EQ(asio_accepted_rates([](double r) { return r == 44100 || r == 48000 || r == 384000; }),
            (std::vector<double>{44100, 48000, 384000}));
  // Accepting everything returns the full candidate list, 12 rates starting at 8000.
  EXPECT_EQ(asio_accepted_rates([](double) { return true; }).size(), 12u);
  EXPECT_EQ(asio_accepted_rates([](double) { return true; }).front(), 8000);
}

TEST(asio_caps, rate_list_changes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(asio_rate_lists_differ({}, {}));
  EXPECT_FALSE(asio_rate_lists_differ({44100, 48000}, {44100, 48000}));
  EXPECT_TRUE(asio_rate_lists_differ({44100}, {44100, 48000}));
  EXPECT_TRUE(asio_rate_lists_differ({44100, 48000}, {44100, 96000}));
  // NaN is not equal to itself, so a list holding it differs even from its own copy.
  EXPECT_TRUE(asio_rate_lists_differ({nan}, {nan}));
  uint32_t flags = asio_rate_lists_differ({nan}, {nan}) ? uint32_t(ch_sample_rates) : 0u;
  EXPECT_EQ(flags, 0x4u);
}

TEST(asio_caps, requested_size_and_masks) {
  uint32_t flags = 0;
  EXPECT_EQ(asio_check_requested_size({64, 128}, 128, flags), 128);
  EXPECT_EQ(flags, 0u);
  // Zero means no particular size was requested, so it raises no flag, unlike 100 below, which is
  // not in the list.
  EXPECT_EQ(asio_check_requested_size({64, 128}, 0, flags), 0);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(asio_check_requested_size({64, 128}, 100, flags), 0);
  EXPECT_EQ(flags, 0x8u);
  EXPECT_EQ(asio_channels_mask(2, 2, 2, 2), 0u);
  EXPECT_EQ(asio_channels_mask(2, 2, 4, 2), 0x20u);
  EXPECT_EQ(asio_channels_mask(2, 2, 2, 0), 0x40u);
  // Both counts changed, so the input bit 0x20 and the output bit 0x40 add up to 0x60.
  EXPECT_EQ(asio_channels_mask(0, 0, 1, 1), 0x60u);
}
