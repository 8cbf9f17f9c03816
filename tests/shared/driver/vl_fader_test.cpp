// The gain ramp: lengths per rate, the shape of a ramp over blocks, requests during a ramp, and
// the cases that must leave samples untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "shared/driver/vl_fader.h"

namespace {
// Interleaved samples at full scale, so after apply_volume each sample is itself the gain that was
// applied to its frame.
std::vector<float> ones(uint32_t frames, uint32_t ch = 2) { return std::vector<float>(size_t(frames) * ch, 1.f); }
}  // namespace

TEST(Fader, RampLengthPerRate) {
  const struct {
    float rate;
    // Duration in milliseconds times rate over 1000: 30 ms at 44100 Hz gives 1323 frames.
    uint32_t frames;
  } rows[] = {{44100, 1323}, {48000, 1440}, {88200, 2646}, {96000, 2880}, {176400, 5292}, {192000, 5760}};
  for (const auto& r : rows) EXPECT_EQ(vl_fader_t::ramp_frames(30.f, r.rate), r.frames) << r.rate;
}

TEST(Fader, RampsOverBlocksAndIgnoresRequestsMeanwhile) {
  vl_fader_t f{30.f, 0.f, 0, 0.f};
  const float rate = 44100.f;
  auto b0 = ones(512);
  f.apply_volume(b0.data(), 1.f, 2, 512, rate);
  EXPECT_FLOAT_EQ(b0[0], 0.f);
  // The first frame has gain 0 and the 1323rd has gain 1, which leaves 1322 equal steps between
  // them; index 2 is the left sample of frame 1.
  EXPECT_NEAR(b0[2], 1.f / 1322.f, 1e-9);
  EXPECT_NEAR(b0[2 * 511], 511.f / 1322.f, 1e-6);
  EXPECT_EQ(b0[2 * 511], b0[2 * 511 + 1]);
  auto b1 = ones(512);
  f.apply_volume(b1.data(), 0.5f, 2, 512, rate);  // ignored: the ramp runs on towards 1
  EXPECT_NEAR(b1[0], 512.f / 1322.f, 1e-6);
  auto b2 = ones(512);
  f.apply_volume(b2.data(), 1.f, 2, 512, rate);
  EXPECT_LT(b2[2 * 297], 1.f);
  // Two blocks have consumed 1024 frames, so full gain falls on frame 1322 - 1024 = 298 of this
  // one; frame 297 is still one step short.
  for (uint32_t i = 298 * 2; i < 512 * 2; ++i) ASSERT_EQ(b2[i], 1.f) << i;
  EXPECT_EQ(f.step, 0u);
  EXPECT_EQ(f.current, 1.f);
}

TEST(Fader, UnityAndEmptyBlocksChangeNothing) {
  vl_fader_t f{30.f, 1.f, 0, 1.f};
  std::vector<float> x(1024);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(float(i) * 0.01f) * 0.7f;
  auto y = x;
  f.apply_volume(y.data(), 1.f, 2, 512, 44100.f);
  EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * 4), 0);
  // Gain 0 with a request for 1 would start a ramp, but a block of no frames must not advance it.
  vl_fader_t g{30.f, 0.f, 0, 0.f};
  g.apply_volume(y.data(), 1.f, 2, 0, 44100.f);
  EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * 4), 0);
  EXPECT_EQ(g.step, 0u);
}

TEST(Fader, InterruptedRampNeverJumps) {
  vl_fader_t f{30.f, 0.f, 0, 0.f};
  float last = 0.f;
  std::vector<float> all;
  const float requests[] = {1.f, 0.f, 1.f, 1.f, 1.f};
  for (float req : requests) {
    auto b = ones(512);
    f.apply_volume(b.data(), req, 2, 512, 44100.f);
    // Joins the blocks: the first frame may differ from the previous block's last by at most one
    // ramp step, plus rounding. The request for 0 arrives after 512 of 1323 frames, where obeying
    // it at once would show as a jump.
    EXPECT_LT(std::fabs(b[0] - last), 1.f / 1322.f + 1e-6f) << "request " << req;
    for (uint32_t i = 1; i < 512; ++i) ASSERT_LT(std::fabs(b[2 * i] - b[2 * (i - 1)]), 1.f / 1322.f + 1e-6f);
    last = b[2 * 511];
  }
}
