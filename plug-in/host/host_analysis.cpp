#include "plug-in/host/host_analysis.h"

#include <algorithm>
#include <cmath>
#include <random>

juce::AudioBuffer<float> host_test_signal(double rate, double seconds) {
  const int frames = static_cast<int>(rate * seconds);
  juce::AudioBuffer<float> b(2, frames);
  std::mt19937 gen(12345);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  // Two one-pole low passes in a row, near 1 kHz: what remains of a resampled path's fractional
  // delay after interpolation stays far below the signal.
  const float k = static_cast<float>(1.0 - std::exp(-2.0 * juce::MathConstants<double>::pi * 1000.0 / rate));
  for (int c = 0; c < 2; ++c) {
    float s1 = 0, s2 = 0;
    float* d = b.getWritePointer(c);
    for (int i = 0; i < frames; ++i) {
      s1 += k * (noise(gen) - s1);
      s2 += k * (s1 - s2);
      d[i] = 0.6f * s2;
    }
  }
  return b;
}

namespace {

double correlation(float const* in, float const* out, int seg_start, int seg_len, int lag) {
  // Four sums: one would wait for each addition before the next.
  double s4[4] = {0, 0, 0, 0};
  int i = 0;
  for (; i + 4 <= seg_len; i += 4)
    for (int j = 0; j < 4; ++j) s4[j] += static_cast<double>(in[seg_start + i + j]) * out[seg_start + i + j + lag];
  for (; i < seg_len; ++i) s4[0] += static_cast<double>(in[seg_start + i]) * out[seg_start + i + lag];
  return s4[0] + s4[1] + s4[2] + s4[3];
}

}  // namespace

host_analysis_t host_analyse(juce::AudioBuffer<float> const& in, juce::AudioBuffer<float> const& out, double rate,
                             int block, int device_frames) {
  host_analysis_t r;
  const int total = std::min(in.getNumSamples(), out.getNumSamples());
  const int seg_len = std::min(16384, total / 4);
  if (seg_len <= 0) return r;
  float const* x = in.getReadPointer(0);
  float const* y = out.getReadPointer(0);
  // The delay is found on three stretches, a quarter, a half and three quarters in, and taken
  // from the one that matches best for its energy: a loss inside one stretch (a stall of the
  // machine) lowers its true peak until a lag of no meaning wins, and every block compared at
  // that lag would then count as bad.
  double best = 0, best_norm = 0;
  int seg_start = 0, max_lag = 0;
  for (const int at : {total / 4, total / 2, 3 * total / 4}) {
    const int lags = std::min(total - at - seg_len, static_cast<int>(2 * rate));
    if (lags <= 0) continue;
    double peak = 0;
    int lag_at = -1;
    for (int lag = 0; lag < lags; ++lag) {
      const double c = correlation(x, y, at, seg_len, lag);
      if (c > peak) peak = c, lag_at = lag;
    }
    if (lag_at < 0) continue;
    double xx = 0, yy = 0;
    for (int i = 0; i < seg_len; ++i) {
      xx += static_cast<double>(x[at + i]) * x[at + i];
      yy += static_cast<double>(y[at + i + lag_at]) * y[at + i + lag_at];
    }
    const double norm = xx > 0 && yy > 0 ? peak / std::sqrt(xx * yy) : 0.0;
    if (norm > best_norm) best_norm = norm, best = peak, r.true_delay = lag_at, seg_start = at, max_lag = lags;
  }
  if (r.true_delay < 0) {
    r.dropouts = total / 256;
    return r;
  }
  const int d = r.true_delay;
  // A resampled path delays by a fraction of a frame as well: the peak's parabola finds it, and
  // the input is compared at that position.
  double frac = 0.0;
  if (d > 0 && d + 1 < max_lag) {
    const double cm = correlation(x, y, seg_start, seg_len, d - 1), c0 = best,
                 cp = correlation(x, y, seg_start, seg_len, d + 1);
    const double den = cm - 2 * c0 + cp;
    if (den < 0) frac = std::clamp(0.5 * (cm - cp) / den, -0.5, 0.5);
  }
  auto delayed = [&](int i) {
    const double pos = i - d - frac;
    const int i0 = static_cast<int>(std::floor(pos));
    const double t = pos - i0;
    return (1 - t) * x[std::max(i0, 0)] + t * x[std::max(i0 + 1, 0)];
  };
  double err_all = 0, sig_all = 0;
  // The road aligns its FIFOs when it starts: the host's second block asks for it, the device's
  // next buffer carries it out. What the host played before that came back at no fixed delay.
  r.compared_from = d + 2 * block + std::max(device_frames, 0);
  for (int b = r.compared_from; b + 256 <= total; b += 256) {
    double err = 0, sig = 0;
    for (int i = b; i < b + 256; ++i) {
      const double v = delayed(i);
      const double e = static_cast<double>(y[i]) - v;
      err += e * e;
      sig += v * v;
    }
    err_all += err, sig_all += sig;
    if (err > 0.1 * sig + 1e-9) {
      ++r.dropouts;
      r.bad_at.push_back(b);
    }
  }
  r.match_db = sig_all > 0 ? 10.0 * std::log10(std::max(err_all, 1e-20) / sig_all) : 0.0;
  return r;
}
