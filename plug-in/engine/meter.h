#pragma once
// Meter maths: per-channel levels in dB with a falling display level, a peak hold and a longer
// maximum hold, and a running sample maximum and minimum for the wave form view.
//
// Conventions: levels are dB on a scale from -72 (floor) to +12 (ceiling); times are microseconds of
// the wall clock. Every function takes the meter's own mutex for its whole work and holds no other
// lock. update_meters never allocates and is called on the audio thread four times per block; the
// message thread calls it with null data to let the levels fall between blocks.

#include <cstdint>
#include <mutex>
#include <vector>

namespace mtr {

inline constexpr float floor_db = -72.0f;
inline constexpr float ceiling_db = 12.0f;

struct channel_info_t {
  float hold_db = floor_db;
  float max_hold_db = floor_db;
  float block_max = 0.0f;  // never below 0
  float block_min = 0.0f;  // never above 0
  float level_db = floor_db;
  uint64_t hold_time_us = 0;
  uint64_t max_hold_time_us = 0;
  uint64_t last_update_us = 0;  // 0 before the first update
};

struct meter_info_t {
  std::mutex mutex;  // guards every field below
  std::vector<channel_info_t> channels;
  double sample_rate = 44100.0;
  int32_t num_channels = 0;
  float max_sample = 0.0f;  // readers reset it to 0 after reading
  float min_sample = 0.0f;
};

// Stores `n` and resizes the records: new ones start at their initial values, existing ones stay.
// Allocates only when the meter grows beyond any earlier size.
void set_num_channels(meter_info_t& meter, int n);

// Updates records first_channel .. first_channel + num_channels - 1 (those that exist) from a block
// of num_samples frames; data[j] is channel j's buffer, indexed by the channel number itself. Null
// data lets the levels fall only. Does nothing when num_channels or num_samples is not positive.
// [audio thread] never allocates.
void update_meters(meter_info_t& meter, float const* const* data, int num_channels, int first_channel,
                   int num_samples);
// The same at an explicit time: the clock is injected here.
void update_meters_at(meter_info_t& meter, float const* const* data, int num_channels,
                      int first_channel, int num_samples, uint64_t now_us);

// Every record back to its initial values.
void reset_meters(meter_info_t& meter);

// Sets the rate of the metered signal.
void set_sample_rate(meter_info_t& meter, double sample_rate);

// The wall clock in microseconds since 1970 UTC (shared::time_utc_us).
uint64_t wall_clock_us();

}  // namespace mtr
