/*
 * Turns blocks of samples into the values a level display needs. Each update scans a channel for
 * its extremes, converts the larger magnitude to dB, lets the old level fall by the time passed,
 * and then derives the hold from the level and the maximum hold from the hold. That order matters,
 * as each stage reads the one before it.
 */
#include "plug-in/engine/meter.h"

#include <algorithm>
#include <cmath>

#include "shared/time_utc.h"

namespace mtr {

namespace {

constexpr double floor_amplitude = 0.00025118864315095795;  // 10^(-72/20)
constexpr float fall_db_per_second = 11.8f;
constexpr uint64_t hold_us = 800001;
constexpr uint64_t max_hold_us = 2000000;

// Full scale gives 0 dB: 20 * log10(1 / 0.000251) is 72, less 72. Silence returns early, so log10
// never sees 0.
float level_of(float peak) {
  if (peak <= floor_amplitude) return floor_db;
  return static_cast<float>(20.0 * std::log10(static_cast<double>(peak) / floor_amplitude) - 72.0);
}

// Four independent lanes, so that the scan does not wait on one compare chain (and the compiler
// may keep the lanes in one vector register).
void block_extremes(float const* samples, int n, float& hi_out, float& lo_out) {
  float hi[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float lo[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      hi[k] = std::max(hi[k], samples[i + k]);
      lo[k] = std::min(lo[k], samples[i + k]);
    }
  }
  // The rest goes to lane 0: with n = 10, two rounds cover samples 0 to 7 and this loop takes 8
  // and 9.
  for (; i < n; ++i) {
    hi[0] = std::max(hi[0], samples[i]);
    lo[0] = std::min(lo[0], samples[i]);
  }
  hi_out = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
  lo_out = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
}

}  // namespace

uint64_t wall_clock_us() { return static_cast<uint64_t>(shared::time_utc_us()); }

void set_num_channels(meter_info_t& meter, int n) {
  std::lock_guard lock(meter.mutex);
  meter.num_channels = n;
  meter.channels.resize(static_cast<size_t>(std::max(n, 0)));
}

void set_sample_rate(meter_info_t& meter, double sample_rate) {
  std::lock_guard lock(meter.mutex);
  meter.sample_rate = sample_rate;
}

void reset_meters(meter_info_t& meter) {
  std::lock_guard lock(meter.mutex);
  std::fill(meter.channels.begin(), meter.channels.end(), channel_info_t{});
}

void update_meters(meter_info_t& meter, float const* const* data, int num_channels, int first_channel,
                   int num_samples) {
  // Applies to null data too: a caller that only wants the levels to fall must still pass positive
  // counts.
  if (num_channels <= 0 || num_samples <= 0) return;
  update_meters_at(meter, data, num_channels, first_channel, num_samples, wall_clock_us());
}

void update_meters_at(meter_info_t& meter, float const* const* data, int num_channels,
                      int first_channel, int num_samples, uint64_t now_us) {
  if (num_channels <= 0 || num_samples <= 0 || first_channel < 0) return;
  std::lock_guard lock(meter.mutex);
  const int last = std::min(first_channel + num_channels, static_cast<int>(meter.channels.size()));
  for (int j = first_channel; j < last; ++j) {
    channel_info_t& ch = meter.channels[static_cast<size_t>(j)];

    float bmax = 0.0f;
    float bmin = 0.0f;
    const float* samples = data != nullptr ? data[j] : nullptr;
    if (samples != nullptr) block_extremes(samples, num_samples, bmax, bmin);
    ch.block_max = bmax;
    ch.block_min = bmin;

    uint64_t elapsed;
    if (ch.last_update_us != 0) {
      elapsed = now_us - ch.last_update_us;  // unsigned: a clock stepping back reads as a long pause
    } else if (meter.sample_rate > 0.0) {
      elapsed = static_cast<uint64_t>(static_cast<double>(num_samples) / meter.sample_rate * 1e6);
    } else {
      elapsed = 0;  // a meter whose signal has no rate yet: the first block has no duration
    }
    // A block of 480 samples at 48000 Hz lasts 10000 us, which lowers the level by 0.118 dB.
    const float fallen = ch.level_db - fall_db_per_second * static_cast<float>(static_cast<double>(elapsed) / 1e6);
    if (data != nullptr) {
      const float level = level_of(std::max(std::fabs(bmax), std::fabs(bmin)));
      ch.level_db = std::max(std::min(ceiling_db, level), fallen);
    } else {
      ch.level_db = std::max(floor_db, fallen);
    }

    // From the second update on this equals now_us; on the first it is just the block's duration.
    const uint64_t t = ch.last_update_us + elapsed;
    // The hold drops in steps of 11.8 dB, one per expired hold time. A step may land below the
    // current level; the next test lifts it back: -66 falls to -77.8 and returns to -72 on a
    // silent channel.
    if (t - ch.hold_time_us >= hold_us) {
      ch.hold_db -= fall_db_per_second;
      ch.hold_time_us = t;
    }
    if (ch.level_db > ch.hold_db) {
      ch.hold_db = ch.level_db;
      ch.hold_time_us = t;
    }
    // After two seconds the maximum comes down to the present hold, not to the level.
    if (t - ch.max_hold_time_us > max_hold_us || ch.hold_db > ch.max_hold_db) {
      ch.max_hold_db = ch.hold_db;
      ch.max_hold_time_us = t;
    }
    ch.last_update_us = now_us;

    meter.max_sample = std::max(meter.max_sample, bmax);
    meter.min_sample = std::min(meter.min_sample, bmin);
  }
}

}  // namespace mtr
