// A resampled loop through one device, run in simulated time: the host road (two resamplers, the
// two FIFOs sized as the processor sizes them) and a loopback device, for a table of rates, blocks
// and device buffers, each side woken late by a seeded random jitter, as on a loaded machine. Counts the re-primes (every
// one is a dropout the host hears), the output FIFO's lowest fill just before a device pull, and
// the loop's true delay (a pulse sent after the start-up re-prime, found in the host output).
// Deterministic: no threads and no clocks, so it also runs under the sanitizers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "plug-in/engine/ext_loop.h"
#include "plug-in/engine/resampler.h"
#include "tests/plug-in/engine/engine_probes.h"
#include "tests/plug-in/engine/sim_loop.h"

namespace {

constexpr int channels = 2;

struct row_t {
  double host_rate;
  double device_rate;
  int host_block;
  int device_buffer;
};

struct run_result_t {
  int reprimes = 0;             // re-primes after the start
  int min_output_fill = 1 << 30;  // output FIFO fill just before a device pull, after settling
  int input_short_blocks = 0;   // host blocks the input resampler could not fill
  long delay = -1;              // host frames from the pulse to its return
};

// Host wake-up lateness: mostly a fraction of a millisecond, now and then several (a loaded
// 2-core machine), rarely up to 8 ms; the device thread the same.
double jitter(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double p = u(rng);
  if (p < 0.90) return 0.0005 * u(rng);
  if (p < 0.99) return 0.002 * u(rng);
  if (p < 0.999) return 0.004 * u(rng);
  return 0.008 * u(rng);
}

run_result_t run(row_t const& row, unsigned seed, double seconds) {
  const double host_rate = row.host_rate, device_rate = row.device_rate;
  const int host_block = row.host_block, device_buffer = row.device_buffer;
  device_parameters_t in, out;
  in.dev_name = out.dev_name = "Loop";
  const int fifo_block = fifo_host_frames(host_block, host_rate, device_rate);
  configure(in.buffer, {channels, 2 * device_buffer}, {channels, 2 * fifo_block});
  configure(out.buffer, {channels, 2 * fifo_block}, {channels, device_buffer});
  ext_loop_t loop(in, out);
  loop.prepared = true;
  loop.set_shared(true);
  resampler_t rs_in(resampler_dir_e::device_to_host), rs_out(resampler_dir_e::host_to_device);

  std::mt19937 rng(seed);
  planar_t dev_in(channels, device_buffer), dev_out(channels, device_buffer);
  planar_t host(channels, host_block);
  run_result_t r;
  const long blocks = static_cast<long>(seconds * host_rate / host_block);
  const long pulse_block = static_cast<long>(1.0 * host_rate / host_block);  // 1 s in
  long pulse_at = -1;
  int reprimes_seen = 0;
  long hb = 0;
  // Re-primes while the loop starts (the second block, the end of the output resampler's priming)
  // fall into its start-up silence; the ones that count come later.
  auto count_reprime = [&] {
    if (hb > pulse_block / 2) ++reprimes_seen;
  };

  long db = 0;
  double host_due = 0.0, device_due = 0.0;  // ideal times; each wakes late by its jitter
  double host_wake = jitter(rng), device_wake = jitter(rng);
  while (hb < blocks) {
    if (device_wake <= host_wake) {
      // A loopback: what the device played last cycle is what it records now.
      dev_in.data = dev_out.data;
      std::fill(dev_out.data.begin(), dev_out.data.end(), 0.0f);
      const int fill = out.buffer.fill_level();
      if (hb > pulse_block / 2) r.min_output_fill = std::min(r.min_output_fill, fill);
      const uint32_t before = in.buffer.write_counter();
      loop.device_input_block(dev_in.ptrs.data(), channels, dev_out.ptrs.data(), channels, device_buffer);
      if (in.buffer.write_counter() != before + device_buffer) count_reprime();
      ++db;
      device_due = db * device_buffer / device_rate;
      device_wake = std::max(device_wake, device_due) + jitter(rng);
      continue;
    }
    // The host block: a pulse once, then the road's two steps as the processor runs them.
    std::fill(host.data.begin(), host.data.end(), 0.0f);
    if (hb == pulse_block) {
      for (int c = 0; c < channels; ++c) host.ptrs[static_cast<size_t>(c)][0] = 1.0f;
    }
    if (hb == 1) loop.request_reprime();
    planar_t ext_in(channels, host_block);
    {
      std::unique_lock section(loop.mutex);
      if (rs_in.prepare(device_rate, host_rate, channels, host_block)) {
        const bool was_priming = resampler_probe_t::priming(rs_in);
        loop.host_input_resampled(rs_in, ext_in.ptrs.data(), channels, host_block);
        // A block the input resampler could not fill once it delivers is a dropout too.
        if (!was_priming && hb > pulse_block / 2 && resampler_probe_t::fill(rs_in) == 0) ++r.input_short_blocks;
      } else {
        loop.host_input(ext_in.ptrs.data(), channels, host_block);
      }
      if (rs_out.prepare(host_rate, device_rate, channels, host_block)) {
        loop.host_output_resampled(rs_out, host.ptrs.data(), channels, host_block);
      } else {
        loop.host_output(host.ptrs.data(), channels, host_block);
      }
    }
    if (pulse_at < 0 && hb >= pulse_block) {
      for (int i = 0; i < host_block; ++i) {
        if (ext_in.ptrs[0][i] > 0.3f) {
          pulse_at = hb * host_block + i;
          break;
        }
      }
    }
    ++hb;
    host_due = hb * host_block / host_rate;
    host_wake = std::max(host_wake, host_due) + jitter(rng);
  }
  r.reprimes = reprimes_seen;
  if (pulse_at >= 0) r.delay = pulse_at - pulse_block * host_block;
  return r;
}

}  // namespace

// The equal-rate row is the reference: the same margin, the same fixed delay. A device several
// times faster than the host moves more than a device buffer per host block: the rows at 96 and
// 192 kHz lost a block whenever the host's push came just after the device's pull.
TEST(resampled_loop, ten_seconds_under_jitter_run_clean) {
  for (row_t const& row : {row_t{44100, 48000, 256, 256}, row_t{48000, 48000, 256, 256},
                           row_t{44100, 96000, 256, 512}, row_t{48000, 192000, 512, 1024},
                           row_t{48000, 192000, 512, 256}, row_t{96000, 48000, 256, 256}}) {
    const double host_rate = row.host_rate, device_rate = row.device_rate;
    SCOPED_TRACE(testing::Message() << "host " << host_rate << ", device " << device_rate << ", block "
                                    << row.host_block << ", buffer " << row.device_buffer);
    long min_delay = 1L << 40, max_delay = -1;
    int min_fill = 1 << 30;
    for (unsigned seed = 1; seed <= 8; ++seed) {
      const run_result_t r = run(row, seed, 10.0);
      EXPECT_EQ(r.reprimes, 0) << "seed " << seed;
      EXPECT_EQ(r.input_short_blocks, 0) << "seed " << seed;
      EXPECT_GT(r.delay, 0) << "seed " << seed;
      min_delay = std::min(min_delay, r.delay);
      max_delay = std::max(max_delay, r.delay);
      min_fill = std::min(min_fill, r.min_output_fill);
    }
    std::printf("host %.0f Hz, device %.0f Hz, block %d, buffer %d: output FIFO fill before a device pull at least %d "
                "frames, delay %ld .. %ld host frames\n",
                host_rate, device_rate, row.host_block, row.device_buffer, min_fill, min_delay, max_delay);
    // Jitter moves a loop's delay by at most a few frames once it has started.
    EXPECT_LE(max_delay - min_delay, 2);
  }
}
