#pragma once
// The waveform summary of the loaded file: one {max, min} point per 50 ms of file time, computed in
// slices on the player's thread, and the window of points around the play position that the editor
// draws.
//
// Threads: useTimeSlice runs on the player's thread "Audio file play"; get_thumbnail_buffer may be
// called from any thread (the audio thread included: it waits for a slice in progress, at most ten
// 50 ms reads). `mutex` guards points, next_point, play_point, buffer and the setting of reader.

#include "plug-in/media/thumbnail_buffer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// The window of `points` around `play_point` (the first point playback has yet to reach): up to
// window_points / 2 points before it and window_points / 2 - 1 from it on, so that the last point
// reached sits at play_index. Pure; empty points give an empty window with play_index -1.
void thumbnail_window(std::vector<thumbnail_point_t> const& points, int32_t play_point, int32_t window_points,
                      thumbnail_buffer_t& out);

class audio_thumbnail_t : public juce::TimeSliceClient {
 public:
  ~audio_thumbnail_t() override = default;

  // [player thread] Computes up to points_per_slice points. 0: call again at once; -1: done.
  int useTimeSlice() override;

  // A new window is ready: hand it to the owner. Called from the thumbnail's thread, the audio
  // thread and the message thread; each call builds its own copy.
  virtual void draw_thumbnail() = 0;

  // [any thread] The window around play_point, copied under the mutex; none while there are no points.
  std::optional<thumbnail_buffer_t> get_thumbnail_buffer();
  // [any thread] A copy of the summary computed so far.
  std::vector<thumbnail_point_t> thumbnail_points();

  // Set by the editor to its wave form view's column count.
  std::atomic<int32_t> window_points{200};
  int32_t const point_ms = 50;
  int32_t const points_per_slice = 10;

 protected:
  int32_t next_point = 0;
  std::mutex mutex;
  std::vector<thumbnail_point_t> points;
  int32_t play_point = 0;
  thumbnail_buffer_t buffer;
  juce::AudioFormatReader* reader = nullptr;  // owned by the player's reader source
  std::atomic<bool> computing{false};
  std::atomic<bool> drawn{false};
};
