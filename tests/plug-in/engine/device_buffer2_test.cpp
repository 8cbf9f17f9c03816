#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tests/plug-in/engine/engine_probes.h"

namespace {

// Planar test audio: channel c of frame i holds value(c, first + i).
struct block_t {
  block_t(int channels, int frames) : frames(frames), data(size_t(channels) * size_t(frames)), ptrs(size_t(channels)) {
    for (int c = 0; c < channels; ++c)
      ptrs[size_t(c)] = data.data() + size_t(c) * size_t(frames);
  }
  static float value(int c, int64_t index) { return float(index + 1) * (c % 2 ? -1.0f : 1.0f) + 0.25f * float(c / 2); }
  block_t& ramp(int64_t first) {
    for (size_t c = 0; c < ptrs.size(); ++c)
      for (int i = 0; i < frames; ++i)
        ptrs[c][i] = value(int(c), first + i);
    return *this;
  }
  block_t& fill(float v) {
    std::fill(data.begin(), data.end(), v);
    return *this;
  }
  float* const* out() { return ptrs.data(); }
  const float* const* in() const { return ptrs.data(); }
  int frames;
  std::vector<float> data;
  std::vector<float*> ptrs;
};

void configure(device_buffer2_t& f, device_buffer2_side_t source, device_buffer2_side_t sink) {
  std::unique_lock lock(f.m_lock);
  f.m_source_param = source;
  f.m_sink_param = sink;
  f.update_sns();
}

// Pulls every frame the FIFO holds and drops it.
void drain(device_buffer2_t& f, int channels) {
  block_t sink(channels, 4096);
  while (f.pull(sink.out(), 4096, channels, 0, 0) > 0) {
  }
}

}  // namespace

TEST(device_buffer2, sizes_follow_the_sides_and_latency) {
  struct row_t {
    int source_bs, sink_bs, latency;
    int prefill;
    uint32_t size;
  };
  const row_t rows[] = {
      {256, 128, 0, 512, 1024},     // pre-fill doubled is a power of two
      {256, 128, 100, 612, 2048},   // 1224 rounds up
      {256, 128, -50, 512, 1024},   // a negative delay counts as none
      {128, 256, 0, 512, 1024},     // the larger side decides
      {1, 1, 0, 2, 4},
      {256, 128, 3 << 20, 512 + (1 << 20), 1u << 22},  // delays stop at 2^20 frames
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(testing::Message() << r.source_bs << "/" << r.sink_bs << "/" << r.latency);
    device_buffer2_t f;
    configure(f, {2, r.source_bs}, {2, r.sink_bs});
    f.set_latency(r.latency);
    EXPECT_TRUE(f.ready());
    EXPECT_EQ(f.prefill(), r.prefill);
    EXPECT_EQ(device_buffer2_probe_t::size(f), r.size);
    EXPECT_EQ(device_buffer2_probe_t::mask(f), r.size - 1);
    EXPECT_EQ(f.fill_level(), r.prefill);
  }
}

TEST(device_buffer2, starts_with_its_prefill_of_silence) {
  device_buffer2_t f;
  configure(f, {2, 256}, {2, 128});
  EXPECT_EQ(f.read_counter(), 0u);
  EXPECT_EQ(f.write_counter(), 512u);
  block_t out(2, 512);
  out.fill(7.0f);
  EXPECT_EQ(f.pull(out.out(), 512, 2, 0, 0), 512);
  for (float v : out.data)
    ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(f.fill_level(), 0);
}

TEST(device_buffer2, not_prepared_passes_nothing) {
  log_capture_t log;
  device_buffer2_t f;
  block_t in(2, 64);
  block_t out(3, 64);
  in.ramp(0);
  EXPECT_FALSE(f.ready());
  EXPECT_FALSE(f.push(in.in(), 64, 2));
  out.fill(1.0f);
  EXPECT_EQ(f.pull(out.out(), 64, 3, 0, 0), 0);
  for (float v : out.data)
    ASSERT_EQ(v, 0.0f);

  configure(f, {2, 0}, {2, 128});
  EXPECT_FALSE(f.ready());
  EXPECT_EQ(log.count("device_buffer2_t::update_sn, invalid buffer size: m_source_param.buffer_size: 0, "
                      "m_sink_param.buffer_size: 128"),
            1);
  // A delay change on a FIFO whose storage could not be built must not touch the storage.
  f.set_latency(300);
  EXPECT_FALSE(f.ready());
  EXPECT_FALSE(f.push(in.in(), 64, 2));

  configure(f, {2, 64}, {2, 128});
  EXPECT_TRUE(f.ready());
  EXPECT_EQ(f.prefill(), 256 + 300);
}

TEST(device_buffer2, sizes_out_of_range_leave_it_not_prepared) {
  log_capture_t log;
  struct row_t {
    int channels, source_bs, sink_bs;
    const char* line;
  };
  const row_t rows[] = {
      {2, INT_MAX, 128, "buffer too large"},      // 2 x buffer size overflows an int
      {2, 1 << 29, 128, "buffer too large"},      // doubled pre-fill reaches 2^31
      {INT_MAX, (1 << 28) + 1, 128, "cannot allocate"},  // size x channels beyond any vector
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.source_bs);
    device_buffer2_t f;
    configure(f, {2, 256}, {2, 128});
    ASSERT_TRUE(f.ready());
    const int before = log.count(r.line);
    configure(f, {r.channels, r.source_bs}, {2, r.sink_bs});
    EXPECT_FALSE(f.ready());
    EXPECT_EQ(log.count(r.line), before + 1);
    block_t in(2, 64);
    EXPECT_FALSE(f.push(in.in(), 64, 2));
    // It recovers with sane sides.
    configure(f, {2, 256}, {2, 128});
    EXPECT_TRUE(f.ready());
    EXPECT_TRUE(f.push(in.ramp(0).in(), 64, 2));
  }
}

TEST(device_buffer2, oversized_push_keeps_the_last_source_buffer) {
  log_capture_t log;
  device_buffer2_t f;
  configure(f, {2, 256}, {2, 128});
  drain(f, 2);
  block_t in(2, 600);
  EXPECT_TRUE(f.push(in.ramp(0).in(), 600, 2));
  EXPECT_EQ(log.count("device_buffer2_t::push: to many samples received - buffer size: 256, num received frames: 600"), 1);
  EXPECT_EQ(f.fill_level(), 256);
  block_t out(2, 256);
  EXPECT_EQ(f.pull(out.out(), 256, 2, 0, 0), 256);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(out.ptrs[size_t(c)][i], block_t::value(c, 600 - 256 + i)) << c << " " << i;
}

TEST(device_buffer2, overflow_drops_the_oldest_frames) {
  device_buffer2_t f;
  configure(f, {2, 256}, {2, 128});  // pre-fill 512, size 1024
  drain(f, 2);
  int64_t next = 0;
  block_t in(2, 412);
  ASSERT_TRUE(f.push(in.ramp(next).in(), 412, 2));
  next += 412;
  ASSERT_TRUE(f.push(in.ramp(next).in(), 412, 2));
  next += 412;
  ASSERT_TRUE(f.push(in.ramp(next).in(), 100, 2));
  next += 100;
  ASSERT_EQ(f.fill_level(), 1024 - 100);

  block_t more(2, 256);
  EXPECT_FALSE(f.push(more.ramp(next).in(), 256, 2));
  next += 256;
  EXPECT_EQ(f.fill_level(), 512 + 256);
  // What is left is the newest 768 frames, in order.
  block_t out(2, 768);
  ASSERT_EQ(f.pull(out.out(), 768, 2, 0, 0), 768);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 768; ++i)
      ASSERT_EQ(out.ptrs[size_t(c)][i], block_t::value(c, next - 768 + i)) << c << " " << i;
}

TEST(device_buffer2, shortfall_and_channel_mapping) {
  struct row_t {
    int fifo_channels, pushed_channels, dst_channels, first_src, first_dst;
    std::vector<int> source_of;  // FIFO channel per destination channel, -1 for silence
  };
  const row_t rows[] = {
      {2, 2, 2, 0, 0, {0, 1}},
      {2, 2, 3, 0, 0, {0, 1, -1}},
      {4, 4, 2, 2, 0, {2, 3}},       // a selection from the third device channel on
      {2, 2, 4, 0, 1, {-1, 0, 1, -1}},  // FIFO channels land from the first selected output on
      {2, 2, 2, 2, 0, {-1, -1}},     // nothing to copy from a 2-channel FIFO
      {2, 2, 2, -1, 0, {-1, -1}},    // negative indexes copy nothing
      {2, 2, 2, 0, -1, {-1, -1}},
      {3, 1, 3, 0, 0, {0, -2, -2}},  // channels the source did not push are zeros (-2)
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(testing::Message() << r.fifo_channels << " ch, src " << r.first_src << " dst " << r.first_dst);
    device_buffer2_t f;
    configure(f, {r.fifo_channels, 256}, {2, 128});
    drain(f, r.fifo_channels);
    block_t in(r.pushed_channels, 100);
    ASSERT_TRUE(f.push(in.ramp(0).in(), 100, r.pushed_channels));
    block_t out(r.dst_channels, 256);
    out.fill(9.0f);
    const uint32_t read = f.read_counter();
    EXPECT_EQ(f.pull(out.out(), 256, r.dst_channels, r.first_src, r.first_dst), 100);
    EXPECT_EQ(f.read_counter(), read + 100);  // also when nothing was copied
    for (int d = 0; d < r.dst_channels; ++d)
      for (int i = 0; i < 256; ++i) {
        const int src = r.source_of[size_t(d)];
        const float want = src >= 0 && i < 100 ? block_t::value(src, i) : 0.0f;
        ASSERT_EQ(out.ptrs[size_t(d)][i], want) << "dst " << d << " frame " << i;
      }
  }
}

TEST(device_buffer2, set_latency) {
  device_buffer2_t f;
  configure(f, {2, 256}, {2, 128});
  block_t in(2, 64);
  ASSERT_TRUE(f.push(in.ramp(0).in(), 64, 2));
  const uint32_t write = f.write_counter();

  f.set_latency(0);  // unchanged: untouched
  EXPECT_EQ(f.write_counter(), write);
  EXPECT_EQ(f.prefill(), 512);

  f.set_latency(100);
  EXPECT_TRUE(f.ready());
  EXPECT_EQ(f.prefill(), 612);
  EXPECT_EQ(device_buffer2_probe_t::size(f), 2048u);
  // Rebuilt from its whole new pre-fill: what was pushed before is gone, silence is all it holds.
  EXPECT_EQ(f.read_counter(), 0u);
  EXPECT_EQ(f.fill_level(), 612);
  block_t out(2, 612);
  out.fill(3.0f);
  EXPECT_EQ(f.pull(out.out(), 612, 2, 0, 0), 612);
  for (float v : out.data)
    ASSERT_EQ(v, 0.0f);

  f.reprime();
  EXPECT_EQ(f.read_counter(), 0u);
  EXPECT_EQ(f.write_counter(), 612u);

  // Without source channels only the delay is stored; the next update_sns uses it.
  device_buffer2_t idle;
  idle.set_latency(50);
  EXPECT_FALSE(idle.ready());
  configure(idle, {2, 256}, {2, 128});
  EXPECT_EQ(idle.prefill(), 562);
}

TEST(device_buffer2, counters_wrap_around) {
  device_buffer2_t f;
  configure(f, {2, 256}, {2, 256});  // pre-fill 512, size 1024
  device_buffer2_probe_t::rebase(f, 0xFFFFFF00u);
  drain(f, 2);
  int64_t next = 0;
  block_t in(2, 256);
  block_t out(2, 256);
  for (int block = 0; block < 16; ++block) {
    ASSERT_TRUE(f.push(in.ramp(next).in(), 256, 2));
    ASSERT_EQ(f.fill_level(), 256);
    ASSERT_EQ(f.pull(out.out(), 256, 2, 0, 0), 256);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(out.ptrs[1][i], block_t::value(1, next + i));
    next += 256;
  }
  EXPECT_LT(f.write_counter(), 0x10000u);  // it did wrap
}
