#include "plug-in/midi/midi_timeline.h"

#include <cmath>

namespace {

// Truncates toward zero; false for a value an int64 cannot hold (loop points far out), which the
// caller treats as no loop, as it does a tempo that is not finite and positive.
bool midi_to_int64(double v, int64_t& out) {
  if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// The loop bookkeeping of a playing block at host position p: sets the wrapped flag when this block
// ends at the loop's end, and moves the offset so that the position after the wrap continues.
void midi_timeline_loop(midi_timeline_t& tl, const midi_host_position_t& pos, int frames, double rate,
                        int block_size) {
  int64_t p = pos.time_samples;
  int64_t end = 0;
  double samples_per_qn = 60.0 * rate / pos.tempo;
  bool usable_tempo = std::isfinite(pos.tempo) && pos.tempo > 0;
  if (!pos.looping || !usable_tempo || !midi_to_int64(static_cast<double>(p) + (pos.loop_end_qn - pos.qn_position) * samples_per_qn, end)) {
    tl.loop_wrapped = false;
    return;
  }
  int64_t block_end = p + frames;
  int64_t offset = 0;
  if (end <= block_end && block_end <= end + block_size &&
      midi_to_int64(static_cast<double>(tl.loop_offset) + static_cast<double>(block_end) - pos.loop_start_qn * samples_per_qn,
                    offset)) {
    tl.loop_wrapped = true;
    tl.loop_offset = offset;
  } else {
    tl.loop_wrapped = false;
  }
}

}  // namespace

int64_t midi_timeline_step(midi_timeline_t& tl, const midi_host_position_t& pos, int frames, double rate,
                           int block_size, uint32_t now_ms, std::atomic<int64_t>& last_stopped) {
  const int64_t p = pos.time_samples;
  // One read-modify-write, so that a selection of an output between blocks is never lost.
  const bool was = tl.was_playing.exchange(pos.playing);
  int64_t cur;
  if (pos.playing) {
    bool reanchor = false;
    if (!was || (p != tl.expected_position && !tl.loop_wrapped)) {
      tl.loop_offset = 0;
      reanchor = true;
    }
    cur = tl.loop_offset + p;
    tl.expected_position = p + frames;
    midi_timeline_loop(tl, pos, frames, rate, block_size);
    if (reanchor) {
      tl.anchor_position = cur;
      tl.anchor_ms = now_ms;
    }
  } else if (!was) {
    if (tl.stopped_position == std::numeric_limits<int64_t>::min()) {
      cur = last_stopped.load();
      tl.stopped_position = cur;
    } else {
      cur = tl.stopped_position + frames;
      tl.stopped_position = cur;
      last_stopped.store(cur);
    }
    tl.expected_position = p + frames;
    tl.loop_wrapped = false;
  } else {
    tl.stopped_position = p;
    last_stopped.store(p);
    tl.expected_position = p + frames;
    tl.loop_wrapped = false;
    cur = p;
    tl.anchor_position = p;
    tl.anchor_ms = now_ms;
  }
  return cur;
}

double midi_timeline_start_ms(const midi_timeline_t& tl, int64_t cur, int frames, double rate) {
  double block_ms = frames * 1000.0 / rate;
  return static_cast<double>(tl.anchor_ms) + static_cast<double>(cur - tl.anchor_position) * 1000.0 / rate +
         0.25 * block_ms;
}
