#pragma once
// The recorder: writes the external input, block by block, to 24-bit integer PCM WAV files at the
// host rate, one channel per external input channel. The audio thread only copies each block into
// the FIFO of a JUCE threaded writer; the thread "Audio Recorder Thread" writes it to disk.
//
// Threads: opening a file, closing it (writing out what is pending and fitting its header) and
// reporting run on "Audio Recorder Thread" or on the message thread, under the recorder's control
// mutex, which the audio thread never takes. The audio thread and the control side hand the open
// file (a take) to each other through one atomic slot: the audio thread holds it only for the copy
// of one block, and the control side takes it away only when it is no longer to be written.

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "plug-in/media/record_take.h"
#include "plug-in/media/take_slot.h"

// The recorder's owner (the processor).
class audio_recorder_helper_t {
 public:
  virtual ~audio_recorder_helper_t() = default;
  // A recording has ended: `name` is its file name without folder, or empty when it was discarded.
  // Called on the recorder's thread or the message thread, once per recording; must not block.
  virtual void update_records(juce::String const& name) = 0;
  // The file to record into next. Called where files are opened (never the audio thread).
  virtual juce::File get_record_file() = 0;
  // The recorder disarmed itself (a file could not be opened or written): the switch and the
  // message follow. Called on the recorder's thread or the message thread; must not block.
  virtual void recorder_player_state_changed() = 0;
};

class audio_recorder_t : private juce::TimeSliceClient {
 public:
  // Frames per channel that the threaded writer buffers between the audio thread and the disk.
  static constexpr int fifo_frames = 32768;
  // Recordings shorter than this many seconds (the single-precision 0.3) are deleted at the stop.
  static constexpr double min_seconds = static_cast<double>(0.3f);

  explicit audio_recorder_t(audio_recorder_helper_t* owner);
  // Closes the open file (pending data is written out), then stops the thread. Keeps a short file,
  // removes one without audio, reports nothing. The audio thread must no longer call record_block.
  ~audio_recorder_t() override;

  audio_recorder_t(audio_recorder_t const&) = delete;
  audio_recorder_t& operator=(audio_recorder_t const&) = delete;

  // [audio thread] The per-block step, for blocks in which the external input is in use: `channels`
  // holds `num_channels` planar buffers of `num_frames` frames at `sample_rate`. Never blocks or
  // allocates: copies into the open file's FIFO (a block that does not fit is dropped whole) and
  // publishes the block's format, from which the control side opens the next file.
  void record_block(float const* const* channels, int num_channels, int num_frames, double sample_rate);

  // [message thread] The rec switch on: arms the recorder and opens the file at once, so that the
  // next block is its first, for the format the owner expects the road's blocks to have (`rate`,
  // `channels`), else for that of the last block; when neither is known the recorder's thread opens
  // it after the first block. A file that cannot be opened disarms it with one message
  // (take_failure).
  void start_recording(double rate = 0.0, int channels = 0);

  // [message thread, or any thread but the audio thread] The rec switch off, or a change of the
  // external input: disarms, closes the file, deletes it when shorter than min_seconds or without
  // audio, and reports it to the owner once. Returns when the file is complete, unless the audio
  // thread kept it for longer than a block; the recorder's thread then ends it.
  void stop_recording();

  // Set by start_recording, cleared by stop_recording and by a failure; read by the audio thread
  // every block.
  std::atomic<bool> record_requested{false};

  // [any thread] What the recorder is doing.
  bool is_writing() const { return m_writing.load(std::memory_order_acquire); }
  // The file being written, or the last one written.
  juce::File current_file() const;
  // The name of the file being written, empty while none is.
  juce::String file_being_written() const;
  // Frames offered to the current file, or to the last one.
  int64_t recorded_frames() const { return m_frames.load(std::memory_order_relaxed); }
  // [message thread] The reason the recorder last disarmed itself, once; empty when there is none.
  juce::String take_failure();

 private:
  int useTimeSlice() override;
  // [control mutex held] Ends a take that is no longer to be written and opens one when armed.
  void service();
  void open_take(double rate, int32_t channels);
  void end_take(bool report);
  void fail(juce::String const& text);

  audio_recorder_helper_t* const owner;
  juce::TimeSliceThread thread{"Audio Recorder Thread"};

  // The open take, lent to the audio thread for each armed block.
  take_slot_t<record_take_t> m_live;

  // The format of the audio road's last block, published by the audio thread.
  std::atomic<double> m_block_rate{0.0};
  std::atomic<int32_t> m_block_channels{0};
  // Raised by the audio thread when the open take's format is not that of its blocks.
  std::atomic<bool> m_take_mismatch{false};
  std::atomic<int64_t> m_frames{0};
  std::atomic<bool> m_writing{false};

  std::mutex m_control;                  // guards m_take and the opening and ending of takes
  std::unique_ptr<record_take_t> m_take;  // the open take, wherever the slot has it

  mutable std::mutex m_state_mutex;  // guards the two fields below; held for no I/O
  juce::File m_file;
  juce::String m_failure;
};
