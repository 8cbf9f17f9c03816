#pragma once
// The file that tarnel-audio-app plays: a 2-channel 32-bit float WAV file, checked by
// audio_file_check::scan before a sample is read and then read in pieces as the playback reaches
// them, so that the application never holds more than one piece of it.
//
// Threads: one at a time.

#include "plug-in/media/audio_file_scan.h"

#include <cstdint>
#include <string>
#include <vector>

class play_file_t {
 public:
  static constexpr int64_t piece_frames = 16384;

  play_file_t() = default;
  ~play_file_t();
  play_file_t(play_file_t const&) = delete;
  play_file_t& operator=(play_file_t const&) = delete;

  // Opens and checks `path`. The reason for a refusal, or empty.
  std::string open(std::string const& path);

  // The next frame. At the end of the file: false, or with `loop` the first frame again.
  bool next(float& left, float& right, bool loop);

 private:
  bool fill();

  int fd = -1;
  int64_t file_bytes = 0;
  audio_file_check::layout_t layout;
  std::vector<float> piece;  // interleaved
  size_t at = 0;             // the next sample of `piece`
  int64_t next_frame = 0;    // of the file, after `piece`
};
