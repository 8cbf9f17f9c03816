#pragma once
// Helpers of the recorder and player tests: writing and reading test files with JUCE's formats.
// The recordings folder lives under the temporary HOME of temp_home_t.

#include <juce_audio_formats/juce_audio_formats.h>

#include "tests/temp_home.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

// Writes `frames` frames of sample(channel, frame) with `format` at 16 bits (24 for WAV).
inline bool write_test_file(juce::AudioFormat& format, juce::File const& path, double rate, int channels,
                            int frames, std::function<float(int, int)> const& sample) {
  path.getParentDirectory().createDirectory();
  path.deleteFile();
  std::unique_ptr<juce::FileOutputStream> stream = path.createOutputStream();
  if (stream == nullptr) return false;
  int const bits = format.getPossibleBitDepths().contains(24) ? 24 : 16;
  int const quality = format.getQualityOptions().size() > 0 ? format.getQualityOptions().size() - 1 : 0;
  std::unique_ptr<juce::AudioFormatWriter> writer(
      format.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), bits, {}, quality));
  if (writer == nullptr) return false;
  stream.release();
  juce::AudioBuffer<float> buffer(channels, frames);
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < frames; ++i) buffer.setSample(c, i, sample(c, i));
  return writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

inline std::unique_ptr<juce::AudioFormatReader> open_wav(juce::File const& path) {
  juce::WavAudioFormat wav;
  std::unique_ptr<juce::FileInputStream> stream = path.createInputStream();
  if (stream == nullptr) return nullptr;
  return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(stream.release(), true));
}
