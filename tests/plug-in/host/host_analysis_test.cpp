// The true delay and the bad blocks found from a run's input and output alone: an output that is
// the input delayed, with a stretch lost where the delay would otherwise be measured.
#include "plug-in/host/host_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr double rate = 48000.0;
constexpr int delay = 2304;

// The input delayed by `delay`, silent over [silent_from, silent_to).
juce::AudioBuffer<float> delayed(juce::AudioBuffer<float> const& in, int silent_from, int silent_to) {
  juce::AudioBuffer<float> out(in.getNumChannels(), in.getNumSamples());
  out.clear();
  for (int c = 0; c < in.getNumChannels(); ++c)
    out.copyFrom(c, delay, in, c, 0, in.getNumSamples() - delay);
  if (silent_to > silent_from) out.clear(silent_from, silent_to - silent_from);
  return out;
}

TEST(host_analysis, the_delay_holds_when_a_loss_covers_the_stretch_a_quarter_in) {
  const juce::AudioBuffer<float> in = host_test_signal(rate, 8.0);
  const int total = in.getNumSamples();
  struct row_t {
    const char* name;
    int silent_from, silent_to;
  } const rows[] = {
      {"no loss", 0, 0},
      // 0.4 s of silence over the stretch a quarter in, at the true delay and well past it.
      {"a loss a quarter in", total / 4 - 256, total / 4 + 16384 + delay + 256},
      {"a loss half way", total / 2 - 256, total / 2 + 16384 + delay + 256},
  };
  for (row_t const& row : rows) {
    SCOPED_TRACE(row.name);
    const host_analysis_t a = host_analyse(in, delayed(in, row.silent_from, row.silent_to), rate, 256);
    EXPECT_EQ(a.true_delay, delay);
    // The bad blocks are the silent ones, and only those.
    const int silent_blocks = (row.silent_to - row.silent_from) / 256;
    EXPECT_GE(a.dropouts, std::max(silent_blocks - 1, 0));
    EXPECT_LE(a.dropouts, silent_blocks + 1);
    for (int b : a.bad_at) {
      EXPECT_GE(b + 256, row.silent_from) << b;
      EXPECT_LE(b, row.silent_to) << b;
    }
  }
}

}  // namespace
