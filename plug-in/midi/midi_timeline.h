#pragma once
// Where a host block lies on a continuous timeline that forwarded MIDI is timed against: anchored at
// the last transport start, jump or stop (a millisecond counter reading and a position in samples),
// continuous across loop wraps, and advancing by the block size while the transport is stopped.
// Forwarded events leave a quarter block after the block's place on that timeline.

#include <atomic>
#include <cstdint>
#include <limits>

// What the road reads from the host's position for the MIDI steps; absent values are 0 (tempo 120).
struct midi_host_position_t {
  double loop_start_qn = 0;
  double loop_end_qn = 0;
  double qn_position = 0;
  double tempo = 120.0;
  int64_t time_samples = 0;
  bool playing = false;
  bool looping = false;
};

struct midi_timeline_t {
  uint32_t anchor_ms = 0;
  int64_t anchor_position = 0;
  // Set by the audio thread every block and by the selection of a MIDI output (any thread), so that
  // a stopped transport re-anchors at the next block.
  std::atomic<bool> was_playing{false};
  int64_t expected_position = 0;
  int64_t stopped_position = std::numeric_limits<int64_t>::min();  // the smallest: not started
  bool loop_wrapped = false;
  int64_t loop_offset = 0;
};

// [audio thread] advances the timeline by one block of `frames` at `rate`; `block_size` is the size
// from prepare. `last_stopped` is the process-wide stopped position shared by every instance.
// Returns the block's continuous position.
int64_t midi_timeline_step(midi_timeline_t& tl, const midi_host_position_t& pos, int frames, double rate,
                           int block_size, uint32_t now_ms, std::atomic<int64_t>& last_stopped);

// The counter time at which the block's first frame goes out: a quarter block after its place.
double midi_timeline_start_ms(const midi_timeline_t& tl, int64_t cur, int frames, double rate);
