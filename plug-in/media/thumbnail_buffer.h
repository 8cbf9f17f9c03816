#pragma once
// One window of the player's waveform summary, as the engine hands it to the editor.

#include <cstdint>
#include <vector>

struct thumbnail_point_t {
  float max = 0.0f;     // highest sample of the span over all channels, never below 0
  float min = 0.0f;     // lowest sample of the span over all channels, never above 0
  int64_t time_ms = 0;  // start of the span from the beginning of the file
};
static_assert(sizeof(thumbnail_point_t) == 16);

struct thumbnail_buffer_t {
  std::vector<thumbnail_point_t> points;  // consecutive points of the summary
  int32_t play_index = -1;                // index of the last point reached by playback; -1 when none
};
