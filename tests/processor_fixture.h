#pragma once
// Drives plugin_processor_t without a host: a fake play head, direct access to the device names,
// the device-change counter and the host type, and a temporary HOME for its folders.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "plug-in/engine/plugin_processor.h"
#include "plug-in/engine/startup_services.h"
#include "tests/temp_home.h"

struct fake_play_head_t : juce::AudioPlayHead {
  bool has_position = true;
  bool playing = false;
  bool throws = false;
  juce::Optional<PositionInfo> getPosition() const override {
    if (throws) throw std::runtime_error("play head failed");
    if (!has_position) return {};
    PositionInfo info;
    info.setIsPlaying(playing);
    info.setTimeInSamples(0);
    return info;
  }
};

struct test_processor_t : plugin_processor_t {
  void set_devices(std::string const& input, std::string const& output) {
    m_input_params.dev_name = input;
    m_output_params.dev_name = output;
  }
  void set_device_change_count(int n) { m_device_change_count = n; }
  void set_host_type(int type) { m_host_type = type; }
  buffer_change_t buffer_change() {
    std::lock_guard config(m_config_mutex);
    return m_buffer_change;
  }
};

// One JUCE message thread (this one) and one temporary HOME for the whole program; configuration
// failures are recorded, not shown.
struct processor_environment_t : ::testing::Environment {
  static inline int config_reports = 0;
  std::unique_ptr<temp_home_t> home;
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_init;
  void SetUp() override {
    home = std::make_unique<temp_home_t>();
    juce_init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    config_reporter() = [](std::string const&, std::string const&) { ++config_reports; };
  }
  void TearDown() override {
    juce_init.reset();
    home.reset();
  }
};

// Fills the host channels with a constant per channel: 0.5, -0.25, 0.125, ...
inline void fill_host_input(juce::AudioBuffer<float>& buffer) {
  float value = 0.5f;
  for (int c = 0; c < buffer.getNumChannels(); ++c, value *= -0.5f) {
    juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, buffer.getNumSamples());
  }
}

// The JSON text of the processor's state chunk, checking the length field against the chunk's size.
inline std::string state_text(plugin_processor_t& p) {
  juce::MemoryBlock block;
  p.getStateInformation(block);
  EXPECT_GE(block.getSize(), 8u);
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= static_cast<uint64_t>(static_cast<uint8_t>(block[i])) << (8 * i);
  EXPECT_EQ(length + 8, block.getSize());
  return std::string(static_cast<char const*>(block.getData()) + 8, block.getSize() - 8);
}

// Restores a chunk of `text` whose length field says `length`.
inline void restore(plugin_processor_t& p, std::string const& text, uint64_t length) {
  std::string chunk(8, '\0');
  for (int i = 0; i < 8; ++i) chunk[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  chunk += text;
  p.setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
}
inline void restore(plugin_processor_t& p, std::string const& text) { restore(p, text, text.size()); }
