// The audio-file gate on arbitrary bytes, as a .wav and as an .aiff file, then JUCE's reader of
// each file that passes as the player and its thumbnail drive it: every sample in the read-ahead's
// pieces, the maxima of every 50 ms point, the metadata. The reader that the gate hands out holds
// only figures within the gate's bounds.
#include "plug-in/media/audio_file_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

juce::AudioFormatManager& formats() {
  static juce::AudioFormatManager* f = [] {
    auto* m = new juce::AudioFormatManager;
    m->registerFormat(new juce::WavAudioFormat, true);
    m->registerFormat(new juce::AiffAudioFormat, false);
    return m;
  }();
  return *f;
}

void drive(juce::AudioFormatReader& r, size_t bytes) {
  using namespace audio_file_check;
  if (r.numChannels == 0 || r.numChannels > channels_max || r.sampleRate < rate_min || r.sampleRate > rate_max ||
      r.lengthInSamples <= 0)
    std::abort();
  if (r.lengthInSamples * static_cast<int64_t>(r.numChannels * r.bitsPerSample / 8) > static_cast<int64_t>(bytes))
    std::abort();
  constexpr int piece = 4096;
  juce::AudioBuffer<float> buffer(static_cast<int>(r.numChannels), piece);
  for (int64_t at = 0; at < r.lengthInSamples; at += piece)
    r.read(&buffer, 0, static_cast<int>(std::min<int64_t>(piece, r.lengthInSamples - at)), at, true, true);
  auto const per_point = static_cast<int64_t>(50 * r.sampleRate / 1000.0);
  std::vector<juce::Range<float>> levels(r.numChannels);
  for (int64_t p = 0; per_point > 0 && (p + 1) * per_point <= r.lengthInSamples; ++p)
    r.readMaxLevels(p * per_point, per_point, levels.data(), static_cast<int>(r.numChannels));
  // The metadata is parsed by the reader's constructor; the player copies nothing of it further.
  juce::StringPairArray const metadata = r.metadataValues;
  volatile int entries = metadata.size();
  (void)entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (char const* name : {"/fuzz/input.wav", "/fuzz/input.aiff"}) {
    audio_file_check::opened_t opened = audio_file_check::open_stream(
        formats(), std::make_unique<juce::MemoryInputStream>(data, size, false), juce::File(name));
    if (opened.reader != nullptr) drive(*opened.reader, size);
  }
  return 0;
}
