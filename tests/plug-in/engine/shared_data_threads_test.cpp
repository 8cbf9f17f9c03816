// Virtual device clients made, used and ended by threads that end, many at a time, while the real
// driver (loaded in this process) runs IO cycles and notifies every connected client: the
// driver's per-connection endpoints come and go under the notifications, and no handler outlives
// its client. Seeded; meant for the address and thread sanitizers as much as for release.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plug-in/engine/shared_data.h"
#include "tests/driver/shared/driver_test_util.h"
#include "tests/driver/shared/io_cycle.h"
#include "stand-in/audio_server/as_harness.h"

namespace {

as_harness_t& H() { return drvtest::loaded_module(); }

// Either end of a client: the external input's calls carry no output buffers.
struct constant_sink_t : audio_callback_it {
  std::atomic<int> calls{0};
  void process_block(audio_callback_cx_t* cx) override {
    ++calls;
    if (cx->outputs)
      for (int c = 0; c < cx->num_outputs; ++c) std::fill_n(cx->outputs[c], cx->frames, 0.25f);
  }
};

// The device's IO thread: cycles of 128 frames as fast as the clients take them.
struct io_thread_t {
  std::atomic<bool> stop{false};
  std::thread t;
  io_thread_t() {
    t = std::thread([this] {
      std::vector<float> in(256), out(256, 0.f);
      for (uint64_t st = 0; !stop; st += 128) {
        iotest::read_input(H(), st, 128, in.data());
        iotest::write_mix(H(), st, 128, out.data());
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }
  ~io_thread_t() {
    stop = true;
    t.join();
  }
};

TEST(vdev_client_threads, clients_of_threads_that_end) {
  auto& h = H();
  ASSERT_EQ(h.drv()->StartIO(h.ref(), 3, 1), 0);
  {
    io_thread_t io;
    std::mt19937 rng(1);
    for (int round = 0; round < 12; ++round) {
      std::vector<std::thread> ts;
      std::atomic<int> connected{0};
      for (int i = 0; i < 16; ++i) {
        const unsigned seed = unsigned(rng());
        ts.emplace_back([seed, &connected] {
          std::mt19937 r(seed);
          constant_sink_t in, out;
          vl_tarnel_io_client_t c;
          connected += c.is_connected();
          c.set_audio_callbacks(&in, &out);
          std::this_thread::sleep_for(std::chrono::microseconds(r() % 5000));
          c.reset_positions();
          std::this_thread::sleep_for(std::chrono::microseconds(r() % 2000));
          c.set_audio_callbacks(nullptr, nullptr);
        });
      }
      for (auto& t : ts) t.join();
      // 16 at a time, far below what the driver takes: each was served.
      EXPECT_EQ(connected.load(), 16) << "round " << round;
    }
  }
  ASSERT_EQ(h.drv()->StopIO(h.ref(), 3, 1), 0);
}

TEST(vdev_client_threads, requests_of_threads_that_end_on_one_client) {
  auto& h = H();
  ASSERT_EQ(h.drv()->StartIO(h.ref(), 3, 1), 0);
  {
    io_thread_t io;
    constant_sink_t in, out;
    vl_tarnel_io_client_t c;
    std::mt19937 rng(2);
    for (int round = 0; round < 40; ++round) {
      std::vector<std::thread> ts;
      for (int i = 0; i < 16; ++i) {
        const unsigned seed = unsigned(rng());
        ts.emplace_back([seed, &c, &in, &out] {
          std::mt19937 r(seed);
          if (r() % 2) c.set_audio_callbacks(&in, &out); else c.reset_positions();
          std::this_thread::sleep_for(std::chrono::microseconds(r() % 500));
        });
      }
      for (auto& t : ts) t.join();
    }
    c.set_audio_callbacks(nullptr, nullptr);
  }
  ASSERT_EQ(h.drv()->StopIO(h.ref(), 3, 1), 0);
}

TEST(vdev_client_threads, made_on_one_thread_ended_on_another) {
  auto& h = H();
  ASSERT_EQ(h.drv()->StartIO(h.ref(), 3, 1), 0);
  {
    io_thread_t io;
    std::mt19937 rng(3);
    for (int round = 0; round < 12; ++round) {
      std::vector<std::unique_ptr<vl_tarnel_io_client_t>> made(16);
      constant_sink_t in, out;
      std::vector<std::thread> ts;
      for (int i = 0; i < 16; ++i)
        ts.emplace_back([&made, i, &in, &out] {
          made[size_t(i)] = std::make_unique<vl_tarnel_io_client_t>();
          made[size_t(i)]->set_audio_callbacks(&in, &out);
        });
      for (auto& t : ts) t.join();
      ts.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 5));
      for (int i = 0; i < 16; ++i)
        ts.emplace_back([&made, i] {
          made[size_t(i)]->set_audio_callbacks(nullptr, nullptr);
          made[size_t(i)].reset();
        });
      for (auto& t : ts) t.join();
    }
  }
  ASSERT_EQ(h.drv()->StopIO(h.ref(), 3, 1), 0);
}

TEST(vdev_client_threads, more_clients_than_the_driver_takes) {
  auto& h = H();
  ASSERT_EQ(h.drv()->StartIO(h.ref(), 3, 1), 0);
  {
    io_thread_t io;
    for (int round = 0; round < 4; ++round) {
      std::vector<std::thread> ts;
      constant_sink_t in, out;
      for (int i = 0; i < 80; ++i)
        ts.emplace_back([&in, &out] {
          vl_tarnel_io_client_t c;
          c.set_audio_callbacks(&in, &out);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          c.set_audio_callbacks(nullptr, nullptr);
        });
      for (auto& t : ts) t.join();
    }
  }
  ASSERT_EQ(h.drv()->StopIO(h.ref(), 3, 1), 0);
}

}  // namespace
