#include "plug-in/media/record_take.h"

#include <algorithm>
#include <vector>

#include "plug-in/media/record_file_stream.h"
#include "plug-in/media/record_files.h"
#include "plug-in/media/wav_fit.h"

namespace {

// The file stream under the WAV writer, which ignores its stream's failures: the first one is
// noted in the take, so that the recorder can end the recording instead of writing into a void.
class watched_stream_t : public juce::OutputStream {
 public:
  watched_stream_t(std::unique_ptr<record_file_stream_t> inner_, record_take_t& take_)
      : inner(std::move(inner_)), take(take_) {}

  void flush() override { inner->flush(); }
  bool setPosition(juce::int64 position) override { return check(inner->setPosition(position)); }
  juce::int64 getPosition() override { return inner->getPosition(); }
  bool write(void const* data, size_t bytes) override { return check(inner->write(data, bytes)); }

 private:
  // Returns the stream's own answer; a failure is only noted.
  bool check(bool ok) {
    if (!ok && !take.write_failed.load(std::memory_order_relaxed)) {
      take.error = inner->error().isNotEmpty() ? inner->error() : juce::String("the file could not be written");
      take.write_failed.store(true, std::memory_order_release);
    }
    return ok;
  }

  std::unique_ptr<record_file_stream_t> inner;
  record_take_t& take;
};

// Reads the header, fits it, and writes the fitted lengths back. Returns the fit.
wav_fit_t fit_file(juce::File const& file) {
  wav_fit_t fit;
  juce::int64 const size = file.getSize();
  std::vector<uint8_t> head(static_cast<size_t>(std::clamp<juce::int64>(size, 0, 4096)));
  {
    juce::FileInputStream in(file);
    if (!in.openedOk() || head.empty() || in.read(head.data(), static_cast<int>(head.size())) != static_cast<int>(head.size()))
      return fit;
  }
  fit = wav_fit(head.data(), head.size(), static_cast<uint64_t>(size));
  if (!fit.readable || !fit.changed) return fit;

  // Everything written here lies inside the file's present bytes: a full disk takes it.
  juce::FileOutputStream out(file, 0);
  bool ok = out.openedOk() && out.setPosition(0) && out.write(head.data(), static_cast<size_t>(fit.data_offset));
  if (ok && (fit.data_bytes & 1) != 0) {
    ok = out.setPosition(static_cast<juce::int64>(fit.file_length) - 1) && out.writeByte(0);
  }
  ok = ok && out.setPosition(static_cast<juce::int64>(fit.file_length)) && out.truncate().wasOk();
  if (!ok) fit.readable = false;
  return fit;
}

}  // namespace

std::unique_ptr<record_take_t> record_take_open(juce::File const& file_, double rate, int32_t channels,
                                                juce::TimeSliceThread& thread, int fifo_frames, juce::String& error) {
  auto take = std::make_unique<record_take_t>();
  take->rate = rate;
  take->channels = channels;

  // A name taken since it was chosen (by another instance, or by anything else that writes into
  // the folder) moves on to the next free one; a folder whose every name is taken this often is
  // given up on.
  juce::File file = file_;
  std::unique_ptr<record_file_stream_t> stream;
  for (int attempt = 0; attempt < take_name_attempts; ++attempt) {
    bool taken = false;
    stream = record_file_stream_t::create(file, taken, error);
    if (stream != nullptr || !taken) break;
    file = record_file_free(file);
  }
  if (stream == nullptr) {
    if (error.isEmpty()) error = "no free name";
    return nullptr;
  }
  take->file = file;
  auto watched = std::make_unique<watched_stream_t>(std::move(stream), *take);
  juce::WavAudioFormat wav;
  juce::AudioFormatWriter* raw = wav.createWriterFor(watched.get(), rate, static_cast<unsigned>(channels), 24, {}, 0);
  if (raw == nullptr) {
    watched.reset();
    file.deleteFile();
    error = "no WAV writer for " + juce::String(channels) + " channels at " + juce::String(rate) + " Hz";
    return nullptr;
  }
  watched.release();  // the writer owns it now
  take->writer = std::make_unique<juce::AudioFormatWriter::ThreadedWriter>(raw, thread, fifo_frames);
  return take;
}

record_take_end_t record_take_close(record_take_t& take) {
  take.writer.reset();  // writes what is pending on this thread, then the header, and closes the file
  record_take_end_t end;
  wav_fit_t const fit = fit_file(take.file);
  end.has_audio = fit.readable && fit.data_bytes > 0;
  end.lost_data = take.write_failed.load(std::memory_order_acquire) || !fit.readable || fit.data_bytes < fit.claimed_bytes;
  if (end.lost_data) end.error = take.error.isNotEmpty() ? take.error : juce::String("the file could not be written");
  return end;
}
