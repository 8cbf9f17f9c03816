#pragma once
// What tarnel-host finds in a run: the delay between the signal it played and the one that came
// back, and the blocks where the returned signal is not the played one so delayed (dropped or
// repeated device blocks).

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

struct host_analysis_t {
  int true_delay = -1;    // frames; -1 when nothing correlates
  int dropouts = 0;       // 256-frame blocks after the start-up whose error is above -10 dB
  double match_db = 0.0;  // the error against the delayed input over the whole compared part
  std::vector<int> bad_at;  // the first frame of each of those blocks, in the output
  int compared_from = 0;    // the output's first frame compared, after the start-up
};

// Band-limited noise, a different one on each of two channels, -10 dBFS or so.
juce::AudioBuffer<float> host_test_signal(double rate, double seconds);

// Channel 0 of `in` against channel 0 of `out`, played in host blocks of `block` frames through a
// device whose buffer lasts `device_frames` host frames (0: not known, as long as a block or less).
host_analysis_t host_analyse(juce::AudioBuffer<float> const& in, juce::AudioBuffer<float> const& out, double rate,
                             int block, int device_frames = 0);
