/*
 * Groups the bad blocks of an analysis into losses, then measures the delay again on the stretches
 * around them. The losses hold indices into bad_at, so both steps need the same analysis. N losses
 * give N + 1 delays.
 */
#include "plug-in/host/host_losses.h"

#include <algorithm>

std::vector<host_loss_t> host_group_losses(host_analysis_t const& a, int block) {
  std::vector<host_loss_t> r;
  // With a delay of 1000 and blocks of 480 the gap is 2000: bad blocks at 5000 and 7000 are one
  // loss, 7256 starts another. Distance counts from the loss's first bad block, not its latest.
  const int gap = 2 * std::max(a.true_delay, block);
  for (int k = 0; k < static_cast<int>(a.bad_at.size()); ++k) {
    const int at = a.bad_at[static_cast<size_t>(k)];
    if (r.empty() || at - a.bad_at[static_cast<size_t>(r.back().first)] > gap) r.push_back({k, 0});
    ++r.back().count;
  }
  return r;
}

namespace {

// The lag in [0, max_lag] at which out[from, from + len) best matches the input; -1 when none does.
int best_lag(float const* x, float const* y, int from, int len, int max_lag) {
  double best = 0;
  int lag_at = -1;
  for (int lag = 0; lag <= max_lag; ++lag) {
    // Four sums: one would wait for each addition before the next.
    double s4[4] = {0, 0, 0, 0};
    int i = from;
    for (; i + 4 <= from + len; i += 4)
      for (int j = 0; j < 4; ++j) s4[j] += static_cast<double>(y[i + j]) * x[i + j - lag];
    for (; i < from + len; ++i) s4[0] += static_cast<double>(y[i]) * x[i - lag];
    const double s = s4[0] + s4[1] + s4[2] + s4[3];
    if (s > best) best = s, lag_at = lag;
  }
  return lag_at;
}

}  // namespace

std::vector<int> host_stretch_delays(juce::AudioBuffer<float> const& in, juce::AudioBuffer<float> const& out,
                                     host_analysis_t const& a, std::vector<host_loss_t> const& losses, double rate) {
  const int total = std::min(in.getNumSamples(), out.getNumSamples());
  float const* x = in.getReadPointer(0);
  float const* y = out.getReadPointer(0);
  std::vector<int> r;
  for (size_t s = 0; s <= losses.size(); ++s) {
    int from = a.compared_from;
    if (s > 0) {
      host_loss_t const& before = losses[s - 1];
      from = a.bad_at[static_cast<size_t>(before.first + before.count - 1)] + 256;
    }
    const int to = s < losses.size() ? a.bad_at[static_cast<size_t>(losses[s].first)] : total;
    const int len = std::min(8192, to - from);
    // A lag beyond `from` would read the input before its first frame.
    const int max_lag = std::min(from, static_cast<int>(rate));
    r.push_back(len >= 2048 && max_lag > 0 ? best_lag(x, y, from, len, max_lag) : -1);
  }
  return r;
}
