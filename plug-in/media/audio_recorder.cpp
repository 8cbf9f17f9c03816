#include "plug-in/media/audio_recorder.h"

#include "plug-in/media/record_files.h"

audio_recorder_t::audio_recorder_t(audio_recorder_helper_t* owner_) : owner(owner_) {
  jassert(owner != nullptr);
  thread.startThread();
}

audio_recorder_t::~audio_recorder_t() {
  close_writer();
  thread.stopThread(2000);
}

void audio_recorder_t::close_writer() {
  writer_active = false;
  // The threaded writer's destruction writes what is pending on this thread and closes the file.
  writer.reset();
}

void audio_recorder_t::start_file(int num_channels, double sample_rate) {
  file_sample_rate = sample_rate;
  file_channels = num_channels;
  close_writer();
  frames_recorded = 0;
  // A path without channels has nothing to record: no file is made (a WAV file of no channels
  // would be unreadable), and the recorder stays armed.
  if (num_channels < 1) {
    file = juce::File();
    return;
  }
  file = owner->get_record_file();

  // createOutputStream appends to an existing file: a recording always starts a file of its own.
  if (file.exists()) file = record_file_free(file);

  std::unique_ptr<juce::FileOutputStream> stream = file.createOutputStream(32768);
  if (stream == nullptr || stream->failedToOpen()) return;

  juce::WavAudioFormat wav;
  juce::AudioFormatWriter* raw = wav.createWriterFor(stream.get(), sample_rate, static_cast<unsigned>(num_channels),
                                                     24, {}, 0);
  if (raw == nullptr) return;  // the stream is still ours and is closed here
  stream.release();            // the writer owns it now
  writer = std::make_unique<juce::AudioFormatWriter::ThreadedWriter>(raw, thread, fifo_frames);
  writer_active = true;
}

void audio_recorder_t::record_block(float const* const* channels, int num_channels, int num_frames,
                                    double sample_rate) {
  if (!record_requested.load(std::memory_order_acquire)) {
    if (writer_active) stop_recording(false);
    return;
  }
  if (!writer_active || sample_rate != file_sample_rate || num_channels != file_channels)
    start_file(num_channels, sample_rate);

  // Counted also when the block is then dropped: the length test uses the frames offered.
  frames_recorded += num_frames;
  if (num_frames > 0 && writer != nullptr) writer->write(channels, num_frames);
}

void audio_recorder_t::stop_recording(bool) {
  close_writer();
  juce::String name = file.getFileName();
  double const seconds = file_sample_rate > 0.0 ? static_cast<double>(frames_recorded) / file_sample_rate : 0.0;
  if (seconds < min_seconds) {
    if (file != juce::File()) file.deleteFile();
    name = {};
  }
  owner->update_records(name);
}

void audio_recorder_t::stop_recording(std::mutex& processor_mutex) {
  record_requested.store(false, std::memory_order_release);
  std::lock_guard<std::mutex> lock(processor_mutex);
  stop_recording(false);
}
