/*
 * Scales interleaved samples in place, by one constant gain or along a linear ramp whose position
 * is kept between calls, so a ramp may span many blocks.
 */
#include "shared/driver/vl_fader.h"

#include "shared/driver/as_platform.h"

uint32_t vl_fader_t::ramp_frames(float ramp_ms, float sample_rate) {
  // The negated comparisons also send NaN to zero frames; 30 ms at 48000 gives 1440.
  if (!(sample_rate > 0.f) || !(ramp_ms > 0.f)) return 0;
  return uint32_t(double(uint64_t(sample_rate)) / 1000.0 * double(ramp_ms));
}

void vl_fader_t::apply_volume(float* s, float gain, const uint32_t& channels, const uint32_t& frames,
                              const float& sample_rate) {
  const uint32_t c = channels;
  if (step == 0 && current == gain) {
    if (gain != 1.f && frames) cblas_sscal(int(frames * c), gain, s, 1);
    return;
  }
  // A request that arrives while a ramp runs is ignored: the ramp keeps its course, so the gain
  // never jumps when it is interrupted.
  if (step == 0) target = gain;
  if (frames == 0) return;
  const uint32_t len = ramp_frames(ramp_ms, sample_rate);
  if (len <= 1) {
    current = target;
    step = 0;
    if (target != 1.f) cblas_sscal(int(frames * c), target, s, 1);
    return;
  }
  // `current` keeps the start gain until the ramp ends, so each block continues the same line from
  // `step`. With 1440 frames the divisor is 1439: frame 0 has the start gain, frame 1439 the
  // target.
  const float inc = (target - current) / float(len - 1);
  for (uint32_t f = 0; f < frames; ++f) {
    const uint32_t k = step;
    step = k + 1;
    if (k + 1 >= len) {
      current = target;
      if (target != 1.f) cblas_sscal(int((frames - f) * c), target, s + size_t(f) * c, 1);
      step = 0;
      return;
    }
    const float g = current + float(k) * inc;
    if (g != 1.f)
      for (uint32_t ch = 0; ch < c; ++ch) s[size_t(f) * c + ch] *= g;
  }
}
