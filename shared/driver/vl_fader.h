#pragma once
// vl_fader_t: a gain ramp applied in place to interleaved blocks, so that gain changes never
// click. A ramp runs over L = trunc(trunc(rate) / 1000 * ramp_ms) frames towards its target;
// requests that arrive while it runs are ignored until it ends. Owned by one IO thread; no lock.

#include <cstdint>

struct vl_fader_t {
  float ramp_ms = 30.f;
  float current = 0.f;  // the gain outside a ramp; the start gain during one
  uint32_t step = 0;    // frames done in the running ramp; 0 when none runs
  float target = 0.f;   // where the running ramp heads

  // [IO thread] never blocks or allocates. A gain of exactly 1 outside a ramp costs nothing.
  void apply_volume(float* samples, float gain, const uint32_t& channels, const uint32_t& frames,
                    const float& sample_rate);

  static uint32_t ramp_frames(float ramp_ms, float sample_rate);
};
