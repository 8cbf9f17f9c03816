// A loop through one device whose host clock runs off the device's, in simulated time: the road's
// two FIFOs sized as the processor sizes them, a loopback device, and both sides woken late by a
// seeded jitter. The host plays its own frame count, so every frame that comes back tells the delay
// it came back at: a loss is a run of blocks that bring back silence, a mix, or a new delay.
// Deterministic: no threads and no clocks, so it also runs under the sanitizers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "plug-in/engine/ext_loop.h"
#include "tests/plug-in/engine/sim_loop.h"

namespace {

constexpr int channels = 2;
constexpr double rate = 48000;

// Wake-up lateness of a machine that does not stall: mostly tens of microseconds, now and then a
// fraction of a millisecond. Longer lateness costs audio of its own (resampled_loop_test), which a
// drift figure must not count.
double jitter(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double p = u(rng);
  if (p < 0.90) return 0.0001 * u(rng);
  if (p < 0.99) return 0.0005 * u(rng);
  return 0.001 * u(rng);
}

struct drift_run_t {
  std::vector<long> losses;    // host frame of each loss's first block
  std::vector<long> delays;    // the settled delay before the first loss, between two, after the last
  int prefill_in = 0, prefill_out = 0;
};

drift_run_t run(double ppm, int block, int buffer, unsigned seed, double seconds) {
  device_parameters_t in, out;
  in.dev_name = out.dev_name = "Loop";
  // As the processor sizes them at equal rates.
  configure(in.buffer, {channels, 2 * buffer}, {channels, 2 * block});
  configure(out.buffer, {channels, 2 * block}, {channels, buffer});
  ext_loop_t loop(in, out);
  loop.prepared = true;
  loop.set_shared(true);
  drift_run_t r;
  r.prefill_in = in.buffer.prefill(), r.prefill_out = out.buffer.prefill();

  std::mt19937 rng(seed);
  planar_t dev_in(channels, buffer), dev_out(channels, buffer), host(channels, block), ext_in(channels, block);
  const long blocks = static_cast<long>(seconds * rate / block);
  const double host_period = block / (rate * (1.0 + ppm * 1e-6)), device_period = buffer / rate;
  long hb = 0, db = 0;
  double host_wake = jitter(rng), device_wake = jitter(rng);
  long last = -1;  // the delay of the block before; -1 for a block without one
  while (hb < blocks) {
    if (device_wake <= host_wake) {
      // A loopback: what the device played last cycle is what it records now.
      dev_in.data = dev_out.data;
      loop.device_input_block(dev_in.ptrs.data(), channels, dev_out.ptrs.data(), channels, buffer);
      ++db;
      device_wake = std::max(device_wake, db * device_period) + jitter(rng);
      continue;
    }
    for (int i = 0; i < block; ++i) host.ptrs[0][i] = static_cast<float>(hb * block + i + 1);
    if (hb == 1) loop.request_reprime();
    {
      std::unique_lock section(loop.mutex);
      loop.host_input(ext_in.ptrs.data(), channels, block);
      loop.host_output(host.ptrs.data(), channels, block);
    }
    long d = -1;  // the one delay every frame of the block came back at
    for (int i = 0; i < block; ++i) {
      const float v = ext_in.ptrs[0][i];
      const long di = v > 0 ? hb * block + i - (static_cast<long>(v) - 1) : -1;
      if (i == 0) d = di;
      if (di != d) d = -1;
    }
    // The start-up's silence is no loss. A bad block within twice the loop's delay of a loss's
    // first is the same loss, as tarnel-host groups them.
    const bool bad = !r.delays.empty() && (d < 0 || (last >= 0 && d != last));
    if (bad && (r.losses.empty() || hb * block - r.losses.back() > 2 * r.delays.back())) r.losses.push_back(hb * block);
    if (d >= 0 && !bad) {
      if (r.delays.size() == r.losses.size() + 1) r.delays.back() = d;
      else r.delays.push_back(d);
    }
    last = d;
    ++hb;
    host_wake = std::max(host_wake, hb * host_period) + jitter(rng);
  }
  return r;
}

}  // namespace

// The drift uses up the FIFOs' room one host block at a time. A fast host runs the input FIFO dry
// (and overflows the output one) once it is ahead by the input FIFO's pre-fill plus the device
// buffer that each device cycle pushes before the host pulls. A slow host runs the output FIFO dry
// once it is that FIFO's pre-fill behind, or a device buffer less: the loss falls where host
// blocks and device cycles meet, and when a host block a little late brings it there, the next
// one still falls behind a device cycle after the re-prime, which so starts a device buffer short.
// After every loss the loop is back at its delay: the two pre-fills and the loopback's buffer.
TEST(drift_loop, a_host_clock_off_the_device_loses_once_per_margin_and_returns_to_its_delay) {
  const int block = 256, buffer = 256;
  for (double ppm : {20000.0, -20000.0, 5000.0, -5000.0}) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << ppm << " ppm, seed " << seed);
      const double drift = std::abs(ppm) * 1e-6 / (1.0 + ppm * 1e-6);  // device frames per host frame
      const drift_run_t r = run(ppm, block, buffer, seed, 6 * 1280 / (drift * rate));
      const double fast = r.prefill_in + buffer, slow = r.prefill_out, slow_short = r.prefill_out - buffer;
      ASSERT_GE(r.losses.size(), 4u);
      std::printf("%+.0f ppm, seed %u: margins used up between losses (frames):", ppm, seed);
      for (size_t i = 1; i < r.losses.size(); ++i) {
        const double used = (r.losses[i] - r.losses[i - 1]) * drift;
        std::printf(" %.0f", used);
        if (ppm > 0) {
          EXPECT_NEAR(used, fast, 0.1 * fast) << "loss " << i;
        } else {
          EXPECT_TRUE(std::abs(used - slow) <= 0.1 * slow || std::abs(used - slow_short) <= 0.1 * slow_short)
              << "loss " << i << ": " << used << " frames";
        }
      }
      // The stretches before each loss; the run may end before the last one settles.
      std::printf("; delays:");
      ASSERT_GE(r.delays.size(), r.losses.size());
      for (size_t i = 0; i < r.losses.size(); ++i) {
        std::printf(" %ld", r.delays[i]);
        EXPECT_EQ(r.delays[i], r.prefill_in + r.prefill_out + buffer);
      }
      std::printf("\n");
    }
  }
}
