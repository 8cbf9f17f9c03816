// Prints, in one run: FIFO push+pull throughput against plain memcpy of the same frames, resampler
// throughput against libsoxr called directly with the same blocks, soxr_create's cost, and the
// resampler's delay in host frames for the common rate pairs.

#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "plug-in/engine/device_buffer2.h"
#include "plug-in/engine/resampler.h"

namespace {

using clock_type = std::chrono::steady_clock;
// The code relies on this being 2: bench_fifo reads ptrs[1], and bench_soxr_create lists exactly
// two pointers per array.
constexpr int channels = 2;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Keeps the optimiser from dropping work whose result is never read.
volatile float g_sink;

// Planar test signal in one allocation, channel after channel, with ptrs[c] at the start of
// channel c. The pointers refer to this object's own data, so pass it by reference: a copy's ptrs
// would still point into the original.
struct planar_t {
  planar_t(int frames) : data(size_t(channels) * size_t(frames)), frames(frames) {
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = float(std::sin(double(i) * 0.01));
    for (int c = 0; c < channels; ++c)
      ptrs[c] = data.data() + size_t(c) * size_t(frames);
  }
  std::vector<float> data;
  int frames;
  float* ptrs[channels];
};

void bench_fifo(int block) {
  // Dividing before multiplying rounds down to whole blocks, so the loops below move exactly total
  // frames: 1024 gives 195312 blocks, or 199,999,488 frames, while 64 and 256 divide evenly.
  const long long total = 200'000'000LL / block * block;  // frames per channel
  planar_t src(block), dst(block);

  device_buffer2_t f;
  {
    // The parameters and update_sns() are handled under the buffer's lock; the scope releases it
    // before the timed loop begins.
    std::unique_lock lock(f.m_lock);
    f.m_source_param = {channels, 2 * block};
    f.m_sink_param = {channels, 2 * block};
    f.update_sns();
  }
  auto start = clock_type::now();
  // Push and pull alternate on one thread, so the figure contains no contention between a producer
  // and a consumer.
  for (long long done = 0; done < total; done += block) {
    f.push(src.ptrs, block, channels);
    f.pull(dst.ptrs, block, channels, 0, 0);
  }
  const double fifo_s = seconds_since(start);
  g_sink = dst.data[0];

  // The same two copies per frame without ring, counters or lock.
  planar_t ring(block * 8);
  start = clock_type::now();
  int pos = 0;
  for (long long done = 0; done < total; done += block) {
    for (int c = 0; c < channels; ++c) {
      std::memcpy(ring.ptrs[c] + pos, src.ptrs[c], size_t(block) * sizeof(float));
      std::memcpy(dst.ptrs[c], ring.ptrs[c] + pos, size_t(block) * sizeof(float));
    }
    // pos stays a multiple of block and the ring holds eight blocks, so no memcpy crosses the end:
    // with 64 frames it goes 0, 64, ... 448, then back to 0.
    pos = (pos + block) % (block * 8);
    g_sink = dst.ptrs[1][block - 1];
  }
  const double copy_s = seconds_since(start);
  // The ratio divides times, not throughputs, so 2.00 means the FIFO needs twice as long as the
  // plain copies.
  std::printf("fifo push+pull   %4d-frame stereo blocks: %8.1f Mframes/s, memcpy %8.1f Mframes/s, ratio %.2f\n",
              block, double(total) / fifo_s / 1e6, double(total) / copy_s / 1e6, fifo_s / copy_s);
}

// The host-to-device road: push one host block, plan, pull the planned device frames. Each side is
// timed three times over fresh converters, the best run counts.
double time_resampler(double host, double device, int n, int blocks, planar_t& in, planar_t& out) {
  resampler_t r(resampler_dir_e::host_to_device);
  // This call is outside the clock, which keeps first-time setup out of the result. The prepare in
  // the loop repeats the same arguments and is counted as part of the cost of each block.
  r.prepare(host, device, channels, n);
  const auto start = clock_type::now();
  for (int b = 0; b < blocks; ++b) {
    r.prepare(host, device, channels, n);
    r.push(in.ptrs, n);
    // The planned count may differ from block to block, so pull asks for d and not for a fixed
    // size; d has to fit into out, which bench_resampler allocates.
    const int d = r.plan_device_frames(n);
    r.pull(out.ptrs, d);
  }
  const double s = seconds_since(start);
  g_sink = out.data[0];
  return s;
}

// Baseline with the same blocks and buffers as time_resampler. The _S formats mean split channels,
// which lets soxr take the ptrs arrays directly, and the null specs select soxr's default quality
// and runtime settings.
double time_soxr_direct(double host, double device, int n, int blocks, planar_t& in, planar_t& out) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  soxr_error_t error = nullptr;
  soxr_t sx = soxr_create(host, device, channels, &error, &io, nullptr, nullptr);
  // Room for the block's share of output, rounded down plus one: 512 frames at 44100 -> 48000 make
  // 557.3, so 558. This must not exceed the size of out. Output that does not fit stays in soxr
  // for a later call.
  const size_t capacity = size_t(double(n) * device / host) + 1;
  const auto start = clock_type::now();
  for (int b = 0; b < blocks; ++b) {
    size_t used = 0, produced = 0;
    soxr_process(sx, in.ptrs, size_t(n), &used, out.ptrs, capacity, &produced);
  }
  const double s = seconds_since(start);
  soxr_delete(sx);
  g_sink = out.data[1];
  return s;
}

void bench_resampler(double host, double device, int n) {
  const int blocks = 20000;
  planar_t in(n);
  // Rounded up plus two spare frames: 512 at 44100 -> 48000 gives 558 + 2 = 560, above the 558
  // that time_soxr_direct may write.
  planar_t out(int(std::ceil(n * device / host)) + 2);
  double ours = 1e9, direct = 1e9;
  // Both sides run in every round, so a slow phase of the machine is less likely to hit just one
  // of them.
  for (int round = 0; round < 3; ++round) {
    ours = std::min(ours, time_resampler(host, device, n, blocks, in, out));
    direct = std::min(direct, time_soxr_direct(host, device, n, blocks, in, out));
  }
  // Throughput counts host frames fed in, not device frames produced: 20000 blocks of 512 are
  // 10.24 million frames. A ratio above 1 means the resampler_t road is slower than bare soxr.
  std::printf("resampler %6.0f -> %6.0f N %4d: %7.1f Mframes/s, soxr direct %7.1f Mframes/s, ratio %.3f\n", host,
              device, n, double(blocks) * n / ours / 1e6, double(blocks) * n / direct / 1e6, ours / direct);
}

void bench_soxr_create() {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const int rounds = 200;
  const double pairs[][2] = {{44100, 48000}, {48000, 44100}, {44100, 192000}};
  for (const auto& p : pairs) {
    auto start = clock_type::now();
    for (int i = 0; i < rounds; ++i) {
      soxr_error_t error = nullptr;
      soxr_delete(soxr_create(p[0], p[1], channels, &error, &io, nullptr, nullptr));
    }
    std::printf("soxr_create + delete                 %6.0f -> %6.0f: %8.1f us\n", p[0], p[1],
                seconds_since(start) / rounds * 1e6);
    start = clock_type::now();
    for (int i = 0; i < rounds; ++i) {
      soxr_error_t error = nullptr;
      soxr_t s = soxr_create(p[0], p[1], channels, &error, &io, nullptr, nullptr);
      // The filters are built on first use: one call makes the cost of a re-creation visible.
      float zeros[channels][64] = {};
      const float* in[channels] = {zeros[0], zeros[1]};
      // 512 frames are enough for the steepest pair: 64 frames at 44100 -> 192000 become about
      // 279.
      float out_storage[channels][512];
      float* out[channels] = {out_storage[0], out_storage[1]};
      size_t used = 0, produced = 0;
      soxr_process(s, in, 64, &used, out, 512, &produced);
      soxr_delete(s);
    }
    std::printf("soxr_create + first process + delete %6.0f -> %6.0f: %8.1f us\n", p[0], p[1],
                seconds_since(start) / rounds * 1e6);
  }
}

// Delay of the whole resampler (soxr's filter plus priming) in host frames.
double resampler_delay(resampler_dir_e dir, double device, double host, int n) {
  // The device rate comes before the host rate here, the reverse of time_resampler and
  // bench_resampler. Swapping them would still compile, as both are doubles.
  return resampler_t::path_delay(dir, device, host, n);
}

}  // namespace

int main() {
  std::printf("== device FIFO\n");
  for (int block : {64, 256, 1024})
    bench_fifo(block);

  std::printf("== resampler\n");
  bench_resampler(44100, 48000, 512);
  bench_resampler(48000, 44100, 512);
  bench_resampler(48000, 96000, 64);
  bench_resampler(96000, 44100, 256);

  std::printf("== soxr_create\n");
  bench_soxr_create();

  std::printf("== resampler delay in host frames (soxr default quality, priming included)\n");
  // Each pair is {device, host}, matching resampler_delay and the labels printed below.
  const double pairs[][2] = {{44100, 48000}, {48000, 44100}, {44100, 96000}, {96000, 44100},
                             {48000, 96000}, {96000, 48000}, {44100, 88200}, {48000, 192000}};
  for (const auto& p : pairs)
    for (int n : {64, 512})
      std::printf("device %6.0f host %6.0f N %3d: in %7.1f, out %7.1f\n", p[0], p[1], n,
                  resampler_delay(resampler_dir_e::device_to_host, p[0], p[1], n),
                  resampler_delay(resampler_dir_e::host_to_device, p[0], p[1], n));
  return 0;
}
