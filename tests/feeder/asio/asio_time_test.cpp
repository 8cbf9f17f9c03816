/*
 * Checks how a driver's time info becomes a time record and when a buffer switch counts as late.
 * The late rule keeps its state in the caller's previous time and count, so the tests pass both
 * along from call to call, with literal times or a fake clock.
 */
#include "feeder/asio/asio_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

ASIOTime time_info(uint64_t pos, uint64_t sys_ns) {
  ASIOTime t{};
  // High word first, then the low word.
  t.timeInfo.samplePosition = {uint32_t(pos >> 32), uint32_t(pos)};
  t.timeInfo.systemTime = {uint32_t(sys_ns >> 32), uint32_t(sys_ns)};
  t.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
  return t;
}

uint64_t fake_now = 0;
uint64_t fake_clock() { return fake_now; }

}  // namespace

TEST(asio_time, records_by_rate) {
  struct row_t {
    double rate;
    uint32_t period, frames;
  };
  // The record expresses the rate as whole frames per period: 48000 Hz makes 48 frames in 1 ms,
  // while 44100 Hz would make 44.1 and so needs 10 ms for 441.
  for (const row_t& r : {row_t{48000, 1000000, 48}, row_t{44100, 10000000, 441}, row_t{96000, 1000000, 96},
                         row_t{22050, 1000000000, 22050}}) {
    audio_time_record_t rec;
    asio_fill_time(rec, time_info(0x100000002ull, 0x300000004ull), r.rate);
    EXPECT_EQ(rec.rate_period_ns, r.period) << r.rate;
    EXPECT_EQ(rec.rate_frames, r.frames) << r.rate;
    EXPECT_EQ(rec.sample_position, 0x100000002ull);
    EXPECT_EQ(rec.system_time_ns, 0x300000004ull);
    EXPECT_EQ(rec.markers[0], 1u);
    EXPECT_EQ(rec.markers[1], 1u);
  }
}

TEST(asio_time, an_unusable_rate_gives_a_zero_record_and_no_late_check) {
  for (double rate : {0.0, -48000.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    audio_time_record_t rec;
    // A leftover value, so the zero below proves the record was cleared.
    rec.markers[0] = 7;
    asio_fill_time(rec, time_info(5, 6), rate);
    EXPECT_EQ(rec.sample_position, 0u);
    EXPECT_EQ(rec.system_time_ns, 0u);
    EXPECT_EQ(rec.rate_frames, 0u);
    EXPECT_EQ(rec.markers[0], 0u);
    EXPECT_EQ(asio_period_us(480, rate), 0u);
    uint64_t prev = 1;
    int32_t late = 0;
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(asio_check_late(1 + 1000000ull * (i + 1), prev, late, 480, rate));
    EXPECT_EQ(late, 0);
  }
}

TEST(asio_time, late_rule_at_48000_and_480_frames) {
  EXPECT_EQ(asio_period_us(480, 48000), 10000u);
  asio_set_steady_clock_for_tests(&fake_clock);
  fake_now = 1000000;
  uint64_t prev = asio_steady_us();
  int32_t late = 0;
  // Exactly two periods of 10000 us is still in time; one microsecond more, below, is late.
  fake_now += 20000;
  EXPECT_FALSE(asio_check_late(asio_steady_us(), prev, late, 480, 48000));
  EXPECT_EQ(late, 0);
  fake_now += 20001;
  EXPECT_FALSE(asio_check_late(asio_steady_us(), prev, late, 480, 48000));
  EXPECT_EQ(late, 1);
  EXPECT_EQ(prev, fake_now);
  asio_set_steady_clock_for_tests(nullptr);
}

TEST(asio_time, the_sixth_late_switch_is_due_and_the_count_holds_at_5) {
  uint64_t prev = 0, now = 1000;
  int32_t late = 0;
  EXPECT_FALSE(asio_check_late(now, prev, late, 480, 48000));  // the first switch has no previous
  int due = 0;
  for (int i = 0; i < 12; ++i) {
    // Even rounds are late, six in all. The first five raise the count to 5 and the sixth is due;
    // the in-time rounds between them don't lower it.
    now += (i % 2) ? 5000 : 40000;  // late and in-time switches interleaved
    due += asio_check_late(now, prev, late, 480, 48000);
  }
  EXPECT_EQ(late, 5);
  EXPECT_EQ(due, 1);
  for (int i = 0; i < 3; ++i) due += asio_check_late(now += 40000, prev, late, 480, 48000);
  EXPECT_EQ(due, 4);  // the caller latches the report; the rule says each is over the limit
}
