// CPU time of processBlock per block with both external paths on a loopback device of the real
// tarnel-feeder (48 kHz, 128 frames, stereo), as a fraction of the block's real-time budget, beside
// a bare copy of the same buffers, and the non-finite check that the road makes on the external input
// (the same call on a block of the same size) as a share of processBlock. Blocks are paced in real
// time so that the device runs as in a host.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plug-in/feeder_client/adc.subprocess.h"
#include "plug-in/engine/plugin_processor.h"
#include "shared/finite_samples.h"

namespace fs = std::filesystem;

namespace {

double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct play_head_t : juce::AudioPlayHead {
  juce::Optional<PositionInfo> getPosition() const override {
    PositionInfo info;
    info.setIsPlaying(true);
    return info;
  }
};

}  // namespace

int main() {
  constexpr double rate = 48000.0;
  constexpr int frames = 128;
  constexpr int blocks = 3000;
  std::string pattern = (fs::temp_directory_path() / "tarnel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path home = pattern;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  fs::create_directories(home / ".config" / "com.veltrona.tarnel");
  std::ofstream(home / ".config" / "com.veltrona.tarnel" / "feeder_devices.json")
      << R"({"devices":[{"name":"Loop","inputs":2,"outputs":2,"sample_rate":48000,"buffer_size":128,"delay":128}]})";
  adm_subprocess_set_feeder_path_for_tests(TARNEL_FEEDER_PATH);

  double road_ns = 0, copy_ns = 0, check_ns = 0;
  size_t replaced = 0;
  {
    juce::ScopedJuceInitialiser_GUI juce_init;
    auto p = std::make_unique<plugin_processor_t>();
    play_head_t head;
    p->setPlayHead(&head);
    p->prepareToPlay(rate, frames);
    p->set_ext_device(source_ext_input, {"Loop", "Stereo", "Input 1-2"});
    p->set_ext_device(source_ext_output, {"Loop", "Stereo", "Output 1-2"});
    if (p->get_ext_device_channels_num(source_ext_input, false) != 2) {
      std::fprintf(stderr, "the loopback device did not start\n");
      return 1;
    }
    juce::AudioBuffer<float> buffer(2, frames), copy(2, frames);
    std::vector<float> ext_in(2 * frames);
    juce::MidiBuffer midi;
    auto next = std::chrono::steady_clock::now();
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * frames / rate));
    for (int b = 0; b < blocks; ++b) {
      for (int c = 0; c < 2; ++c) juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, frames);
      const double t0 = thread_cpu_ns();
      p->processBlock(buffer, midi);
      const double t1 = thread_cpu_ns();
      for (int c = 0; c < 2; ++c) copy.copyFrom(c, 0, buffer, c, 0, frames);
      const double t2 = thread_cpu_ns();
      if (b >= blocks / 10) road_ns += t1 - t0, copy_ns += t2 - t1;
      next += period;
      std::this_thread::sleep_until(next);
    }
    // The check alone on the road's last block, repeated so that the clock's own cost vanishes.
    constexpr int repeats = 200000;
    std::copy_n(buffer.getReadPointer(0), frames, ext_in.data());
    std::copy_n(buffer.getReadPointer(1), frames, ext_in.data() + frames);
    const double c0 = thread_cpu_ns();
    for (int r = 0; r < repeats; ++r) {
      replaced += shared::zero_non_finite(ext_in.data(), ext_in.size());
      asm volatile("" : : "r"(ext_in.data()) : "memory");
    }
    check_ns = (thread_cpu_ns() - c0) / repeats;
    p->setPlayHead(nullptr);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  const int measured = blocks - blocks / 10;
  const double budget_ns = 1e9 * frames / rate;
  const double road = road_ns / measured, bare = copy_ns / measured;
  std::printf("processBlock, both paths on a loopback, 48 kHz, 128 frames, stereo (%d blocks)\n", measured);
  std::printf("  processBlock: %8.0f ns per block = %.4f of the %.0f ns budget\n", road, road / budget_ns, budget_ns);
  std::printf("  bare copy:    %8.0f ns per block = %.4f of the budget\n", bare, bare / budget_ns);
  std::printf("  ratio processBlock / bare copy: %.1f\n", bare > 0 ? road / bare : 0.0);
  const double check = check_ns;
  std::printf("  non-finite check of the external input (2 x %d samples, %zu replaced): %6.0f ns per block\n", frames,
              replaced, check);
  std::printf("  ratio check / processBlock: %.4f\n", road > 0 ? check / road : 0.0);
  return 0;
}
