// The audio of a stand-in device, one buffer at a time, and its clock.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "stand-in/standin_clock.h"
#include "stand-in/standin_engine.h"

namespace {

// The buffer size in use is also the only one listed, so each test runs at exactly the size it
// names.
standin_device_desc_t desc_of(standin_mode_e mode, int ins, int outs, int frames, int delay) {
  standin_device_desc_t d;
  d.name = "t";
  d.mode = mode;
  d.inputs = ins;
  d.outputs = outs;
  d.buffer_size = frames;
  d.buffer_sizes = {frames};
  d.delay = delay;
  return d;
}

// What channel c sends at device frame p: distinct for every frame and channel, never zero.
float sent(uint64_t p, int c) { return 1.0f + static_cast<float>(p % 100000) + 0.25f * static_cast<float>(c); }

TEST(standin_engine, loopback_returns_the_outputs_exactly_delay_frames_later) {
  // Delays of 10 and 0 become 64, since a buffer's inputs are read before its outputs are written,
  // so nothing can return sooner than one buffer. 100 is no multiple of 64, so there the ramp
  // returns in the middle of a buffer.
  struct case_t {
    int frames, delay, expect_delay;
  } cases[] = {{64, 64, 64}, {64, 100, 100}, {64, 1000, 1000}, {256, 512, 512}, {64, 10, 64}, {64, 0, 64}};
  for (const auto& c : cases) {
    standin_engine_t e(desc_of(standin_mode_e::loopback, 3, 2, c.frames, c.delay));
    ASSERT_EQ(e.delay(), c.expect_delay);
    // Even the longest delay is passed: 40 buffers of 64 make 2560 frames against 1000.
    for (int b = 0; b < 40; ++b) {
      e.begin_buffer();
      const uint64_t p0 = e.position();
      for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < c.frames; ++i) {
          const uint64_t p = p0 + i;
          // With a delay of 100, frame 130 (the third buffer's i = 2) must carry what frame 30
          // sent: 31 on channel 0, 31.25 on channel 1. Floats hold these values exactly, so the
          // comparison needs no tolerance.
          const float expect = p < static_cast<uint64_t>(c.expect_delay) ? 0.0f : sent(p - c.expect_delay, ch);
          ASSERT_EQ(e.inputs()[ch][i], expect) << "frames " << c.frames << " delay " << c.delay << " frame " << p;
          ASSERT_EQ(e.outputs()[ch][i], 0.0f);  // outputs start zeroed
        }
      for (int i = 0; i < c.frames; ++i) ASSERT_EQ(e.inputs()[2][i], 0.0f);  // no output 2: silent
      for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < c.frames; ++i) e.outputs()[ch][i] = sent(p0 + i, ch);
      e.end_buffer();
    }
  }
}

TEST(standin_engine, pattern_is_a_continuous_ramp_and_silence_is_zero) {
  standin_engine_t p(desc_of(standin_mode_e::pattern, 2, 0, 1000, 0));
  EXPECT_EQ(p.outputs(), nullptr);
  // 70 buffers reach frame 70000; channel 0 wraps at 65536, inside a buffer, and channel 1, 4096
  // frames ahead, at 61440.
  for (int b = 0; b < 70; ++b) {  // past one wrap of the ramp
    p.begin_buffer();
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(p.inputs()[c][i], standin_pattern_value(p.position() + i + 4096u * c));
    p.end_buffer();
  }
  EXPECT_EQ(standin_pattern_value(65535) + 1.0f / 65536.0f, 1.0f);
  EXPECT_EQ(standin_pattern_value(65536), 0.0f);

  standin_engine_t s(desc_of(standin_mode_e::silence, 1, 1, 16, 0));
  s.begin_buffer();
  // A loopback would return this sample at the start of the next buffer.
  s.outputs()[0][0] = 1.0f;
  s.end_buffer();
  s.begin_buffer();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.inputs()[0][i], 0.0f);
}

TEST(standin_clock, ticks_until_stopped_and_restarts) {
  standin_clock_t clock;
  std::atomic<int> n{0};
  ASSERT_TRUE(clock.start(std::chrono::milliseconds(1), "t", [&] { ++n; }));
  // Refused while the clock runs; the first callback has to go on counting.
  EXPECT_FALSE(clock.start(std::chrono::milliseconds(1), "t", [] {}));
  // Gives up after about 10 s, leaving the verdict to the count below.
  for (int i = 0; i < 5000 && n < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  clock.stop();
  EXPECT_GE(n.load(), 5);
  const int after = n.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(n.load(), after);
  EXPECT_FALSE(clock.running());
  // A tick that throws is logged and the clock goes on.
  ASSERT_TRUE(clock.start(std::chrono::milliseconds(1), "t", [&] {
    // Counted before the throw, so three more counts prove that ticks followed a throw.
    ++n;
    throw std::runtime_error("x");
  }));
  for (int i = 0; i < 5000 && n < after + 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  clock.stop();
  EXPECT_GE(n.load(), after + 3);
}

}  // namespace
