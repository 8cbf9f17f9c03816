#pragma once
// The losses of a tarnel-host run, found in its output against its input: bad blocks grouped into
// the losses that made them, and the delay of the output on each stretch between two losses,
// found afresh by cross-correlation there (a loop that re-primes must come back at its delay).

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

#include "plug-in/host/host_analysis.h"

struct host_loss_t {
  int first = 0;  // index in host_analysis_t::bad_at of the loss's first bad block
  int count = 0;  // its bad blocks
};

// A re-prime refills the FIFOs. It comes when a FIFO runs out, up to a loop's delay after the
// loss was played, and what it refilled comes back a loop's delay after that: a bad block within
// twice the loop's delay (at least a block) of the loss's first is the same loss.
std::vector<host_loss_t> host_group_losses(host_analysis_t const& a, int block);

// The output's delay against the input (channel 0 of each) on every stretch of good blocks: before
// the first loss, between two, after the last; -1 where a stretch is too short to tell (under 2048
// frames) or nothing correlates. Each is the best of the lags up to one second on up to 8192
// frames from the stretch's start.
std::vector<int> host_stretch_delays(juce::AudioBuffer<float> const& in, juce::AudioBuffer<float> const& out,
                                     host_analysis_t const& a, std::vector<host_loss_t> const& losses, double rate);
