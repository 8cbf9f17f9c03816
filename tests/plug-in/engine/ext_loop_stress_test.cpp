// The external paths' transfers under three threads, as in a host: a device thread running a
// loopback cycle, the audio road, and a configuring thread that switches devices (FIFO sides,
// names, one device or two) behind the change suspension. Run under the thread sanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "plug-in/engine/ext_loop.h"

namespace {

void configure(device_buffer2_t& fifo, device_buffer2_side_t source, device_buffer2_side_t sink) {
  std::unique_lock lock(fifo.m_lock);
  fifo.m_source_param = source;
  fifo.m_sink_param = sink;
  fifo.update_sns();
}

struct planar_t {
  std::vector<float> data;
  std::vector<float*> ptrs;
  planar_t(int channels, int frames) : data(static_cast<size_t>(channels * frames)), ptrs(static_cast<size_t>(channels)) {
    for (int c = 0; c < channels; ++c) ptrs[static_cast<size_t>(c)] = data.data() + static_cast<size_t>(c * frames);
  }
};

}  // namespace

TEST(ext_loop, switching_while_device_and_road_run) {
  device_parameters_t in, out;
  in.dev_name = out.dev_name = "Loop";
  configure(in.buffer, {2, 256}, {2, 256});
  configure(out.buffer, {2, 256}, {2, 128});
  ext_loop_t loop(in, out);
  loop.prepared = true;

  std::mutex processor_mutex;
  std::atomic<int> change_count{0};
  std::atomic<bool> in_road{false}, stop{false};
  std::atomic<int> road_blocks{0}, device_cycles{0}, violations{0};

  std::thread device([&] {
    planar_t inputs(2, 128), outputs(2, 128);
    while (!stop) {
      // A loopback: last cycle's outputs are this cycle's inputs.
      inputs.data = outputs.data;
      std::fill(outputs.data.begin(), outputs.data.end(), 0.0f);
      loop.device_input_block(inputs.ptrs.data(), 2, outputs.ptrs.data(), 2, 128);
      loop.device_output_block(outputs.ptrs.data(), 2, 128);
      ++device_cycles;
      std::this_thread::yield();
    }
  });
  std::thread road([&] {
    planar_t host(2, 64);
    int64_t t = 0;
    while (!stop) {
      for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 64; ++i) host.ptrs[static_cast<size_t>(c)][i] = std::sin(0.01f * static_cast<float>(t + i));
      }
      t += 64;
      if (change_count.load() == 0) {
        std::lock_guard lock(processor_mutex);
        if (change_count.load() == 0) {
          in_road = true;
          if (road_blocks % 50 == 1) loop.request_reprime();
          std::unique_lock section(loop.mutex);
          if (in.dev_name != "None") loop.host_input(host.ptrs.data(), 2, 64);
          loop.host_output(host.ptrs.data(), 2, 64);
          section.unlock();
          for (float v : host.data) {
            if (!std::isfinite(v)) ++violations;
          }
          in_road = false;
        }
      }
      ++road_blocks;
      std::this_thread::yield();
    }
  });

  std::mt19937 gen(20261215);
  const char* names[] = {"Loop", "None", "Other"};
  for (int k = 0; k < 300 || road_blocks < 500 || device_cycles < 500; ++k) {
    std::this_thread::yield();
    device_change_scope_t suspended(change_count, processor_mutex);
    if (in_road) ++violations;  // no block may be in the road while a device changes
    const int bs = 64 << (gen() % 3);
    in.dev_name = names[gen() % 3];
    out.dev_name = names[gen() % 3];
    configure(in.buffer, {2, 2 * bs}, {2, 128});
    configure(out.buffer, {2, 128}, {static_cast<int>(1 + gen() % 2), bs});
    in.primed = false;
    loop.output_first_channel = static_cast<int>(gen() % 2);
    loop.set_shared(in.dev_name == out.dev_name && in.dev_name != "None");
    if (in_road) ++violations;
  }
  stop = true;
  device.join();
  road.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(road_blocks.load(), 300);
  EXPECT_GT(device_cycles.load(), 300);
}

TEST(ext_loop, input_early_returns_leave_silence) {
  device_parameters_t in, out;
  ext_loop_t loop(in, out);
  planar_t host(2, 32);
  auto fill = [&] { std::fill(host.data.begin(), host.data.end(), 0.5f); };
  auto silent = [&] {
    for (float v : host.data) {
      if (v != 0.0f) return false;
    }
    return true;
  };
  fill();
  loop.host_input(host.ptrs.data(), 2, 32);  // "None"
  EXPECT_TRUE(silent());
  in.dev_name = "Loop";
  fill();
  loop.host_input(host.ptrs.data(), 2, 32);  // not prepared
  EXPECT_TRUE(silent());
  loop.prepared = true;
  fill();
  loop.host_input(host.ptrs.data(), 2, 32);  // FIFO not ready
  EXPECT_TRUE(silent());
  configure(in.buffer, {2, 64}, {2, 64});
  EXPECT_GE(in.buffer.fill_level(), in.buffer.prefill());
  fill();
  loop.host_input(host.ptrs.data(), 2, 32);  // primed at once after a re-prime: the pre-fill's silence
  EXPECT_TRUE(in.primed.load());
  EXPECT_TRUE(silent());
  // A shortfall re-primes both FIFOs and clears the primed flag.
  for (int k = 0; k < 100 && in.primed.load(); ++k) loop.host_input(host.ptrs.data(), 2, 32);
  EXPECT_FALSE(in.primed.load());
  EXPECT_EQ(in.buffer.fill_level(), in.buffer.prefill());
}

TEST(ext_loop, shared_reprime_waits_for_the_device_cycle) {
  device_parameters_t in, out;
  in.dev_name = out.dev_name = "Loop";
  configure(in.buffer, {2, 128}, {2, 128});
  configure(out.buffer, {2, 128}, {2, 64});
  ext_loop_t loop(in, out);
  loop.prepared = true;
  loop.set_shared(true);
  planar_t dev(2, 64), host(2, 64);
  loop.host_output(host.ptrs.data(), 2, 64);
  const int32_t out_fill = out.buffer.fill_level();
  loop.request_reprime();
  EXPECT_EQ(out.buffer.fill_level(), out_fill);  // not yet: requested
  loop.device_output_block(dev.ptrs.data(), 2, 64);  // the output's own call does nothing while shared
  EXPECT_EQ(out.buffer.fill_level(), out_fill);
  loop.device_input_block(dev.ptrs.data(), 2, dev.ptrs.data(), 2, 64);  // re-prime, push 64, pull 64
  EXPECT_EQ(in.buffer.fill_level(), in.buffer.prefill() + 64);
  EXPECT_EQ(out.buffer.fill_level(), out.buffer.prefill() - 64);
  // Not shared: at once.
  loop.set_shared(false);
  loop.request_reprime();
  EXPECT_EQ(in.buffer.fill_level(), in.buffer.prefill());
  EXPECT_EQ(out.buffer.fill_level(), out.buffer.prefill());
}
