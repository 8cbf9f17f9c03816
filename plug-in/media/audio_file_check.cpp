#include "plug-in/media/audio_file_check.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

namespace audio_file_check {

namespace {

class stream_source_t : public source_it {
 public:
  explicit stream_source_t(juce::InputStream& in_) : in(in_) {}
  int64_t size() override { return in.getTotalLength(); }
  bool read(int64_t pos, void* out, size_t n) override {
    return in.setPosition(pos) && in.read(out, static_cast<int>(n)) == static_cast<int>(n);
  }

 private:
  juce::InputStream& in;
};

// The figures of a reader that no scan covered (other formats), and those of a WAV or AIFF reader
// against what the scan found: a reader that read the header otherwise is not trusted.
juce::String check_reader(juce::AudioFormatReader const& reader, layout_t const& layout) {
  if (reader.numChannels == 0) return "no channels";
  if (reader.numChannels > channels_max)
    return "too many channels (" + juce::String(reader.numChannels) + ", at most " + juce::String(channels_max) + ")";
  if (!(reader.sampleRate >= rate_min && reader.sampleRate <= rate_max))
    return "sample rate " + juce::String(reader.sampleRate, 0) + " Hz outside " + juce::String(rate_min) + " to " +
           juce::String(rate_max) + " Hz";
  if (reader.lengthInSamples <= 0) return "no audio";
  if (layout.container != container_e::other &&
      (reader.numChannels != layout.channels || reader.bitsPerSample != layout.bits ||
       reader.usesFloatingPointData != layout.floating || reader.sampleRate != static_cast<double>(layout.rate)))
    return "a header that the reader reads otherwise";
  return {};
}

}  // namespace

opened_t open_stream(juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream,
                     juce::File const& name) {
  opened_t r;
  layout_t layout;
  stream_source_t source(*stream);
  if (std::string const why = scan(source, layout); !why.empty()) {
    r.refusal = why;
    return r;
  }
  for (int i = 0; i < formats.getNumKnownFormats(); ++i) {
    juce::AudioFormat* format = formats.getKnownFormat(i);
    if (!format->canHandleFile(name) || !stream->setPosition(0)) continue;
    // The stream stays ours until a reader takes it.
    std::unique_ptr<juce::AudioFormatReader> reader(format->createReaderFor(stream.get(), false));
    if (reader == nullptr) continue;
    stream.release();
    if (juce::String const why = check_reader(*reader, layout); why.isNotEmpty()) {
      r.refusal = why;
      return r;
    }
    if (layout.container != container_e::other && layout.frames < reader->lengthInSamples) {
      r.claimed_frames = reader->lengthInSamples;
      reader->lengthInSamples = layout.frames;
    }
    r.reader = std::move(reader);
    return r;
  }
  r.refusal = "not an audio file that the player reads";
  return r;
}

opened_t open(juce::AudioFormatManager& formats, juce::File const& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(
          std::filesystem::path(reinterpret_cast<char8_t const*>(path.getFullPathName().toRawUTF8())), error)) {
    opened_t r;
    r.refusal = "not a regular file";
    return r;
  }
  std::unique_ptr<juce::FileInputStream> file = path.createInputStream();
  if (file == nullptr) {
    opened_t r;
    r.refusal = "cannot be opened";
    return r;
  }
  // The scan and the readers ask for a few bytes at a time.
  return open_stream(formats, std::make_unique<juce::BufferedInputStream>(file.release(), 1 << 16, true), path);
}

}  // namespace audio_file_check
