/*
 * Summarises a file as peaks, a few per time slice, and cuts the window to draw out of them.
 * useTimeSlice resumes at next_point and appends to points, while get_thumbnail_buffer reads them
 * around play_point, both under the mutex. The mutex is released before draw_thumbnail, whose
 * player implementation locks it again.
 */
#include "plug-in/media/audio_thumbnail.h"

#include <algorithm>
#include <cmath>

void thumbnail_window(std::vector<thumbnail_point_t> const& points, int32_t play_point, int32_t window_points,
                      thumbnail_buffer_t& out) {
  out.points.clear();
  auto const n = static_cast<int32_t>(points.size());
  if (n == 0) {
    out.play_index = -1;
    return;
  }
  int32_t const s = std::clamp(play_point, 0, n);
  int32_t const half = std::max(window_points, 0) / 2;
  int32_t const after = std::min(half, n - s);
  int32_t const before = std::min(half, s);
  // With 1000 points, play_point 300 and a window of 200, before and after are 100 and count is
  // 199: points 200 to 398, with play_index 99 on point 299. At play_point 0 the index is -1, as
  // nothing is reached yet.
  int32_t const count = std::max(0, before + after - 1);
  out.points.assign(points.begin() + (s - before), points.begin() + (s - before + count));
  out.play_index = count - after;
}

std::optional<thumbnail_buffer_t> audio_thumbnail_t::get_thumbnail_buffer() {
  std::lock_guard<std::mutex> lock(mutex);
  if (points.empty()) return std::nullopt;
  thumbnail_window(points, play_point, window_points.load(), buffer);
  return buffer;
}

std::vector<thumbnail_point_t> audio_thumbnail_t::thumbnail_points() {
  std::lock_guard<std::mutex> lock(mutex);
  return points;
}

int audio_thumbnail_t::useTimeSlice() {
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (reader == nullptr || reader->sampleRate <= 0.0) {
      complete = true;
    } else {
      // At 44100 Hz a point spans 2205 frames, so 100000 frames give 45 points and the last 775
      // get none. Below 20 Hz the span truncates to 0, hence the test before dividing.
      auto const samples_per_point = static_cast<int64_t>(point_ms * reader->sampleRate / 1000.0);
      int64_t const total = samples_per_point > 0 ? reader->lengthInSamples / samples_per_point : 0;
      int32_t i = next_point;
      if (i < total) {
        auto const num_channels = static_cast<int>(reader->numChannels);
        std::vector<juce::Range<float>> levels(static_cast<size_t>(std::max(num_channels, 1)));
        for (int32_t k = 0; k < points_per_slice && i < total; ++k, ++i) {
          std::fill(levels.begin(), levels.end(), juce::Range<float>());
          reader->readMaxLevels(i * samples_per_point, samples_per_point, levels.data(), num_channels);
          // Starting from 0 keeps low <= 0 <= high; channels spanning -0.2 to 0.5 and -0.6 to 0.1
          // merge into -0.6 to 0.5.
          float low = 0.0f, high = 0.0f;
          for (int c = 0; c < num_channels; ++c) {
            // A float file's NaN or infinity would reach the editor's drawing.
            float const start = levels[static_cast<size_t>(c)].getStart();
            float const end = levels[static_cast<size_t>(c)].getEnd();
            if (std::isfinite(start)) low = std::min(low, start);
            if (std::isfinite(end)) high = std::max(high, end);
          }
          points.push_back({high, low, static_cast<int64_t>(point_ms) * i});
          next_point = i + 1;
        }
      }
      complete = i >= total;
    }
  }
  // A new load clears `computing` to stop a computation that is under way.
  bool const stopped = complete || !computing.load();
  if (complete) computing.store(false);

  if (!drawn.load()) {
    bool half_window = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      half_window = static_cast<int32_t>(points.size()) >= window_points.load() / 2;
    }
    if (complete || half_window) {
      draw_thumbnail();
      drawn.store(true);
    }
  }
  return stopped ? -1 : 0;
}
