#pragma once
// Samples that come from outside the process (files, the feeder's streams, the virtual device's
// rings) can hold NaN or infinity; one such value in a host's mix bus poisons every sample after
// it. Callers pass them through here at the boundary and log the count once per stream.

#include <cmath>
#include <cstddef>

namespace shared {

// [audio thread] never blocks or allocates. Replaces every NaN and infinity in s[0, n) by 0 and
// returns how many were replaced.
inline std::size_t zero_non_finite(float* s, std::size_t n) noexcept {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool ok = std::isfinite(s[i]);
    bad += ok ? 0 : 1;
    s[i] = ok ? s[i] : 0.0f;
  }
  return bad;
}

}  // namespace shared
