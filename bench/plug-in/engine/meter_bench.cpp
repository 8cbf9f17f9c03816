// update_meters on one block against a plain scan for the same extremes (the baseline).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "plug-in/engine/meter.h"

namespace {

// Sine of amplitude 0.5 with a step of 0.01 rad, each channel one sample ahead of the previous
// one. Blocks of 64 frames end before the first negative half-wave, while those of 512 and 1024
// contain both signs.
std::vector<std::vector<float>> block(int channels, int frames) {
  std::vector<std::vector<float>> data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < frames; ++i) data[c][i] = 0.5f * std::sin(0.01f * static_cast<float>(i + c));
  return data;
}

void update_meters_block(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0)), frames = static_cast<int>(state.range(1));
  auto data = block(channels, frames);
  std::vector<float const*> ptrs;
  for (auto& ch : data) ptrs.push_back(ch.data());
  mtr::meter_info_t meter;
  mtr::set_num_channels(meter, channels);
  uint64_t now = 1'000'000;
  for (auto _ : state) {
    // The meter is kept across iterations and now grows before each call, so every update sees a
    // later time; the first gets 1,010,000.
    mtr::update_meters_at(meter, ptrs.data(), channels, 0, frames, now += 10'000);
    benchmark::DoNotOptimize(meter.channels.data());
  }
  state.SetItemsProcessed(state.iterations() * channels * frames);
}

void plain_extremes_block(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0)), frames = static_cast<int>(state.range(1));
  auto data = block(channels, frames);
  for (auto _ : state) {
    for (auto& ch : data) {
      // Starting from zero means hi never drops below 0 and lo never rises above it, even if a
      // block has only one sign.
      float hi = 0.0f, lo = 0.0f;
      for (float v : ch) {
        hi = std::max(hi, v);
        lo = std::min(lo, v);
      }
      benchmark::DoNotOptimize(hi);
      benchmark::DoNotOptimize(lo);
    }
  }
  state.SetItemsProcessed(state.iterations() * channels * frames);
}

// Arguments are {channels, frames}, and both benchmarks use the same list so that rows compare
// directly. {2, 512} and {16, 64} both hold 1024 samples, which shows the cost of more channels
// alone.
BENCHMARK(update_meters_block)->Args({2, 512})->Args({16, 64})->Args({16, 1024});
BENCHMARK(plain_extremes_block)->Args({2, 512})->Args({16, 64})->Args({16, 1024});

}  // namespace

BENCHMARK_MAIN();
