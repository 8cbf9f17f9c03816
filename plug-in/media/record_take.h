#pragma once
// One recording file from its opening to its closing: the file, its threaded writer and the frames
// the audio thread offered. Opening and closing do disk work and allocate: they run on the
// recorder's thread or the message thread, never on the audio thread.

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>

struct record_take_t {
  double rate = 0.0;
  int32_t channels = 0;
  juce::File file;
  // [audio thread, only while it holds the take] frames offered, dropped blocks included.
  int64_t frames = 0;
  // Set by the writer's stream on its first failed write; the reason is kept in `error`, written
  // only by the thread that runs the writer and read after the writer is gone.
  std::atomic<bool> write_failed{false};
  juce::String error;
  std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
};

struct record_take_end_t {
  bool has_audio = false;  // the file holds at least one whole frame, and says so in its header
  bool lost_data = false;  // a write failed: the file holds less than was offered to the disk
  juce::String error;      // why, when lost_data
};

// Creates `file` as a new 24-bit PCM WAV file of `channels` at `rate`, with a threaded writer of
// `fifo_frames` on `thread`; when its name is taken meanwhile, the next free one (record_file_free,
// at most take_name_attempts names): the take's `file` is the one created. Null, with the reason in
// `error`, when the file or its writer cannot be made; nothing is left on disk then.
inline constexpr int take_name_attempts = 64;
std::unique_ptr<record_take_t> record_take_open(juce::File const& file, double rate, int32_t channels,
                                                juce::TimeSliceThread& thread, int fifo_frames, juce::String& error);

// Writes out what is pending, closes the file and fits its header to the whole frames it holds
// (cutting a partial frame), so that the header never claims more than the file holds.
record_take_end_t record_take_close(record_take_t& take);
