// Two threads play host and device around the two FIFOs of a path pair, as the engine runs them:
// the device thread pushes the input FIFO and pulls the output FIFO, the host thread the reverse.
// Every side checks that what it receives is its pre-fill of silence followed by an unbroken ramp.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "tests/plug-in/engine/engine_probes.h"

namespace {

constexpr int block_frames = 256;
constexpr int channels = 2;
constexpr int blocks = 6000;
constexpr auto stall_limit = std::chrono::seconds(60);

float ramp(int c, int64_t index) { return float(index % 4000000 + 1) * (c ? -1.0f : 1.0f); }

struct side_t {
  int64_t sent = 0;       // ramp frames pushed
  int64_t received = 0;   // frames pulled, silence included
  int64_t errors = 0;
  std::vector<float> in = std::vector<float>(size_t(channels * block_frames));
  std::vector<float> out = std::vector<float>(size_t(channels * block_frames));
};

// Waits until `ready` holds, yielding at random so that the two threads interleave differently
// with every seed; false when the other side made no progress for a long time.
template <typename F>
bool wait_for(F ready, std::mt19937& rng) {
  const auto start = std::chrono::steady_clock::now();
  while (!ready()) {
    if (rng() % 4 == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 50));
    else
      std::this_thread::yield();
    if (std::chrono::steady_clock::now() - start > stall_limit)
      return false;
  }
  return true;
}

bool push_block(device_buffer2_t& f, side_t& s, std::mt19937& rng) {
  if (!wait_for([&] { return f.fill_level() + block_frames <= int32_t(device_buffer2_probe_t::size(f)); }, rng))
    return false;
  const float* ptrs[channels];
  for (int c = 0; c < channels; ++c) {
    float* ch = s.in.data() + c * block_frames;
    for (int i = 0; i < block_frames; ++i)
      ch[i] = ramp(c, s.sent + i);
    ptrs[c] = ch;
  }
  if (!f.push(ptrs, block_frames, channels))
    ++s.errors;
  s.sent += block_frames;
  return true;
}

bool pull_block(device_buffer2_t& f, side_t& s, int prefill, std::mt19937& rng) {
  if (!wait_for([&] { return f.fill_level() >= block_frames; }, rng))
    return false;
  float* ptrs[channels];
  for (int c = 0; c < channels; ++c)
    ptrs[c] = s.out.data() + c * block_frames;
  if (f.pull(ptrs, block_frames, channels, 0, 0) != block_frames)
    ++s.errors;
  for (int i = 0; i < block_frames; ++i, ++s.received) {
    for (int c = 0; c < channels; ++c) {
      const float want = s.received < prefill ? 0.0f : ramp(c, s.received - prefill);
      if (ptrs[c][i] != want)
        ++s.errors;
    }
  }
  return true;
}

struct run_result_t {
  side_t input_push, input_pull, output_push, output_pull;
  bool stalled = false;
};

void run(uint32_t seed, uint32_t counter_base, run_result_t& r) {
  device_buffer2_t input;   // device thread -> host thread
  device_buffer2_t output;  // host thread -> device thread
  {
    // Device buffer B = 256 and host block N = 128, as the processor sets the sides.
    std::unique_lock lock(input.m_lock);
    input.m_source_param = {channels, 2 * 256};
    input.m_sink_param = {channels, 2 * 128};
    input.update_sns();
  }
  {
    std::unique_lock lock(output.m_lock);
    output.m_source_param = {channels, 2 * 128};
    output.m_sink_param = {channels, 256};
    output.update_sns();
  }
  device_buffer2_probe_t::rebase(input, counter_base);
  device_buffer2_probe_t::rebase(output, counter_base - 77777u);
  const int input_prefill = input.prefill();
  const int output_prefill = output.prefill();
  std::atomic<bool> stalled{false};

  std::thread device([&] {
    std::mt19937 rng(seed);
    for (int b = 0; b < blocks && !stalled; ++b) {
      const bool push_first = rng() % 2;
      bool ok = push_first ? push_block(input, r.input_push, rng) : pull_block(output, r.output_pull, output_prefill, rng);
      ok = ok && (push_first ? pull_block(output, r.output_pull, output_prefill, rng) : push_block(input, r.input_push, rng));
      if (!ok)
        stalled = true;
    }
  });
  std::thread host([&] {
    std::mt19937 rng(seed * 7919u + 1);
    for (int b = 0; b < blocks && !stalled; ++b) {
      const bool pull_first = rng() % 2;
      bool ok = pull_first ? pull_block(input, r.input_pull, input_prefill, rng) : push_block(output, r.output_push, rng);
      ok = ok && (pull_first ? push_block(output, r.output_push, rng) : pull_block(input, r.input_pull, input_prefill, rng));
      if (!ok)
        stalled = true;
    }
  });
  device.join();
  host.join();
  r.stalled = stalled;
}

}  // namespace

TEST(device_buffer2_stress, ramps_stay_continuous_across_counter_wrap) {
  const uint32_t seeds[] = {1, 2, 3};
  for (uint32_t seed : seeds) {
    SCOPED_TRACE(seed);
    // Start the counters about a quarter of the run short of 2^32 so that both wrap mid-run.
    const uint32_t base = 0u - uint32_t(blocks / 4 * block_frames) + seed;
    run_result_t r;
    run(seed, base, r);
    ASSERT_FALSE(r.stalled);
    EXPECT_EQ(r.input_push.errors + r.input_pull.errors, 0);
    EXPECT_EQ(r.output_push.errors + r.output_pull.errors, 0);
    EXPECT_EQ(r.input_pull.received, int64_t(blocks) * block_frames);
    EXPECT_EQ(r.output_pull.received, int64_t(blocks) * block_frames);
  }
}
