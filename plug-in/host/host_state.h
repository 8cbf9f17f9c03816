#pragma once
// What the hosts of our own do to a hosted Tarnel instance: put named devices on its external paths
// through its state chunk, and give it a playing transport.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <string>

// The plug-in's own chunk with `input_device` and `output_device` on the external paths, stereo on
// channels 1-2: 8 bytes of little-endian length and the JSON text.
std::string host_device_chunk(std::string const& input_device, std::string const& output_device);

// Replaces the plug-in's chunk inside the hosting layer's state, keeping what the wrapper adds.
bool host_restore_chunk(juce::AudioPluginInstance& plugin, std::string const& chunk);

// A transport that always plays, at 120 BPM; the host's audio thread advances `position`.
struct host_play_head_t : juce::AudioPlayHead {
  std::atomic<int64_t> position{0};
  double rate = 48000.0;
  juce::Optional<PositionInfo> getPosition() const override;
};
