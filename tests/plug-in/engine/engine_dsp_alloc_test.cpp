// The audio-thread calls of the FIFO and the resampler allocate nothing at a steady block size.
// This program counts every operator new of the process.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "tests/plug-in/engine/engine_probes.h"

namespace {
// Atomic because operator new can be called from any thread.
std::atomic<long> g_allocations{0};
}

// Replaces the global operator for the whole program; the default array form forwards here, so
// vector storage and new[] are both counted.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A request for zero bytes must still yield a non-null pointer, and malloc(0) may return null.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
// Memory now comes from malloc, so both the plain and the sized delete have to hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int channels = 2;

// Planar audio in one block: channel c starts at c * frames. The pointers refer to the object's
// own vector, so a copy would still point into the original.
struct buffers_t {
  explicit buffers_t(int frames) : data(size_t(channels) * size_t(frames), 0.25f) {
    for (int c = 0; c < channels; ++c)
      ptrs[c] = data.data() + size_t(c) * size_t(frames);
  }
  std::vector<float> data;
  float* ptrs[channels];
};

}  // namespace

TEST(engine_dsp_alloc, fifo_push_pull_reprime) {
  device_buffer2_t f;
  {
    // The FIFO's parameters are changed and applied under its lock.
    std::unique_lock lock(f.m_lock);
    f.m_source_param = {channels, 512};
    f.m_sink_param = {channels, 256};
    f.update_sns();
  }
  // 600 frames, enough for the oversized pull at the end.
  buffers_t in(600), out(600);
  // Taken after the setup, whose allocations are allowed.
  const long before = g_allocations.load();
  for (int b = 0; b < 100; ++b) {
    f.push(in.ptrs, 256, channels);
    f.pull(out.ptrs, 256, channels, 0, 0);
    if (b % 10 == 0)
      f.reprime();
  }
  f.pull(out.ptrs, 600, channels, 1, 0);  // a shortfall, from the second FIFO channel on
  EXPECT_EQ(g_allocations.load(), before);
}

TEST(engine_dsp_alloc, resampler_road_at_a_steady_block_size) {
  struct row_t {
    resampler_dir_e dir;
    double in, out;
    int n;
  };
  const row_t rows[] = {
      {resampler_dir_e::device_to_host, 44100, 48000, 512},
      {resampler_dir_e::device_to_host, 192000, 44100, 64},
      {resampler_dir_e::host_to_device, 48000, 44100, 512},
      {resampler_dir_e::host_to_device, 44100, 192000, 32},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(testing::Message() << r.in << " -> " << r.out << " N " << r.n);
    resampler_t rs(r.dir);
    buffers_t host(r.n);
    const bool d2h = r.dir == resampler_dir_e::device_to_host;
    // Read after the trace message and host buffer are made, so neither is counted.
    const long before = g_allocations.load();
    long after_first = 0;
    for (int b = 0; b < 400; ++b) {
      if (b == 1)
        after_first = g_allocations.load();  // the first block creates the converter
      // Called before every block; with unchanged arguments it must not allocate.
      ASSERT_TRUE(rs.prepare(r.in, r.out, channels, r.n));
      if (d2h) {
        // Toward the host, the plan says how many device frames to push so that n can be pulled.
        // Toward the device, the host block goes in first and the plan then says how many to take
        // out.
        const int d = rs.plan_device_frames(r.n);
        float** t = rs.get_temp_buffer(d);
        rs.push(t, d);
        rs.pull(host.ptrs, r.n);
      } else {
        rs.push(host.ptrs, r.n);
        const int d = rs.plan_device_frames(r.n);
        float** t = rs.get_temp_buffer(d);
        rs.pull(t, d);
      }
    }
    EXPECT_GT(after_first, before);  // the count does see the ring and buffers being made
    // Blocks 1 to 399 together must add nothing.
    EXPECT_EQ(g_allocations.load(), after_first);
  }
}
