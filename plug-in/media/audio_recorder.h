#pragma once
// The recorder: writes the external input, block by block, to 24-bit integer PCM WAV files at the
// host rate, one channel per external input channel. The audio thread only copies each block into
// the FIFO of a JUCE threaded writer; the thread "Audio Recorder Thread" writes it to disk.
//
// Locking: the recorder has no lock of its own. Its per-block step and every stop run under the
// owner's processor mutex: the audio thread holds it for the whole block, the message thread takes
// it in stop_recording(std::mutex&). `record_requested` is the one field shared without that mutex.

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The recorder's owner (the processor).
class audio_recorder_helper_t {
 public:
  virtual ~audio_recorder_helper_t() = default;
  // A recording has ended: `name` is its file name without folder, or empty when it was discarded.
  // Called on the thread that stopped it, with the processor mutex held; must not block.
  virtual void update_records(juce::String const& name) = 0;
  // The file to record into next. [audio thread] when a file starts.
  virtual juce::File get_record_file() = 0;
};

class audio_recorder_t {
 public:
  // Frames per channel that the threaded writer buffers between the audio thread and the disk.
  static constexpr int fifo_frames = 32768;
  // Recordings shorter than this many seconds (the single-precision 0.3) are deleted at the stop.
  static constexpr double min_seconds = static_cast<double>(0.3f);

  explicit audio_recorder_t(audio_recorder_helper_t* owner);
  // Closes the writer (pending data is written out), then stops the thread. Keeps a short file
  // and reports nothing.
  ~audio_recorder_t();

  audio_recorder_t(audio_recorder_t const&) = delete;
  audio_recorder_t& operator=(audio_recorder_t const&) = delete;

  // [audio thread, processor mutex held] The per-block step, for blocks in which the external input
  // is in use: `channels` holds `num_channels` planar buffers of `num_frames` frames at
  // `sample_rate`. Copies into the writer's FIFO without waiting; a block that does not fit is
  // dropped whole. Opening and closing files happen here too, at a start or a rate/channel change.
  void record_block(float const* const* channels, int num_channels, int num_frames, double sample_rate);

  // [processor mutex held] Closes the current file, deletes it when it is shorter than min_seconds,
  // and reports it to the owner. The parameter carries nothing.
  void stop_recording(bool unused = false);

  // [message thread] The editor's switch-off: clears `record_requested`, then stops under the
  // processor mutex, so that closing the writer never overlaps the audio thread's use of it.
  void stop_recording(std::mutex& processor_mutex);

  // Set and cleared by the editor's rec switch; read by the audio thread every block.
  std::atomic<bool> record_requested{false};

  // What the recorder is doing; read under the processor mutex.
  bool is_writing() const { return writer_active; }
  juce::File const& current_file() const { return file; }
  int64_t recorded_frames() const { return frames_recorded; }

 private:
  void start_file(int num_channels, double sample_rate);
  void close_writer();

  audio_recorder_helper_t* const owner;
  juce::TimeSliceThread thread{"Audio Recorder Thread"};
  double file_sample_rate = 0.0;
  int32_t file_channels = 0;
  juce::File file;
  int64_t frames_recorded = 0;
  bool writer_active = false;
  std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
};
