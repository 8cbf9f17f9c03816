// Virtual device clients against the real Tarnel IO driver, loaded in this process by the test
// audio server's harness; IO cycles are driven step by step, each waiting until the clients have
// answered the driver's input request.
#include <sys/mman.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plug-in/engine/shared_data.h"
#include "stand-in/audio_server/as_harness.h"

namespace {

as_harness_t& H() {
  static as_harness_t* h = [] {
    ::shm_unlink(vl_tarnel_io_shm_name().c_str());
    auto* x = new as_harness_t;
    if (!x->load(TARNEL_IO_BUNDLE)) ADD_FAILURE() << x->error();
    EXPECT_EQ(x->initialize(), 0);
    std::atexit([] { ::shm_unlink(vl_tarnel_io_shm_name().c_str()); });
    return x;
  }();
  return *h;
}

OSStatus io_step(uint32_t op, uint64_t sample_time, uint32_t frames, float* buf) {
  as_harness_t& h = H();
  AudioServerPlugInIOCycleInfo info{};
  info.mNominalIOBufferFrameSize = frames;
  info.mInputTime.mSampleTime = double(sample_time);
  info.mOutputTime.mSampleTime = double(sample_time);
  const AudioObjectID stream = op == kAudioServerPlugInIOOperationReadInput ? 4 : 5;
  return h.drv()->DoIOOperation(h.ref(), 3, stream, 1, op, frames, &info, buf, nullptr);
}

// The external output of one plug-in: a constant on both channels.
struct constant_sink_t : audio_callback_it {
  float value;
  explicit constant_sink_t(float v) : value(v) {}
  void process_block(audio_callback_cx_t* cx) override {
    for (int c = 0; c < cx->num_outputs; ++c) std::fill_n(cx->outputs[c], cx->frames, value);
  }
};

bool wait_for(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// One cycle: ReadInput (left channel returned), the clients' answers, WriteMix of silence.
std::vector<float> cycle(uint64_t st, std::vector<vl_tarnel_io_client_t*> const& clients) {
  std::vector<float> in(1024), out(1024, 0.f), left(512);
  EXPECT_EQ(io_step(kAudioServerPlugInIOOperationReadInput, st, 512, in.data()), 0);
  for (auto* c : clients) EXPECT_TRUE(wait_for([&] { return c->write_position() == int64_t(st) + 1024; })) << st;
  EXPECT_EQ(io_step(kAudioServerPlugInIOOperationWriteMix, st, 512, out.data()), 0);
  for (int f = 0; f < 512; ++f) left[size_t(f)] = in[2 * size_t(f)];
  return left;
}

TEST(vdev_client_driver, two_plug_ins_add_their_blocks) {
  auto& h = H();
  ASSERT_EQ(h.drv()->StartIO(h.ref(), 3, 1), 0);
  constant_sink_t quarter(0.25f), half(0.5f);
  {
    vl_tarnel_io_client_t a, b;
    ASSERT_TRUE(a.is_connected());
    ASSERT_TRUE(b.is_connected());
    a.set_audio_callbacks(nullptr, &quarter);
    b.set_audio_callbacks(nullptr, &half);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the driver accepts both
    std::vector<float> left;
    for (uint64_t k = 0; k < 8; ++k) left = cycle(k * 512, {&a, &b});
    for (int f = 0; f < 512; ++f) ASSERT_FLOAT_EQ(left[size_t(f)], 0.75f) << f;
    a.set_audio_callbacks(nullptr, nullptr);
    b.set_audio_callbacks(nullptr, nullptr);
  }
  ASSERT_EQ(h.drv()->StopIO(h.ref(), 3, 1), 0);
}

TEST(vdev_client_driver, after_a_restart_of_io_the_next_block_is_heard_at_once) {
  auto& h = H();
  constant_sink_t half(0.5f);
  vl_tarnel_io_client_t client;
  ASSERT_TRUE(client.is_connected());
  client.set_audio_callbacks(nullptr, &half);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(h.drv()->StartIO(h.ref(), 3, 1), 0);
  const uint64_t far = 1000000 - 1000000 % 512;
  for (uint64_t k = 0; k < 4; ++k) cycle(far + k * 512, {&client});
  ASSERT_EQ(h.drv()->StopIO(h.ref(), 3, 1), 0);
  ASSERT_EQ(h.drv()->StartIO(h.ref(), 3, 1), 0);
  const std::vector<float> first = cycle(0, {&client});
  const std::vector<float> next = cycle(512, {&client});
  for (int f = 0; f < 512; ++f) ASSERT_EQ(first[size_t(f)], 0.f) << f;
  for (int f = 0; f < 512; ++f) ASSERT_FLOAT_EQ(next[size_t(f)], 0.5f) << f;
  ASSERT_EQ(h.drv()->StopIO(h.ref(), 3, 1), 0);
  client.set_audio_callbacks(nullptr, nullptr);
}

}  // namespace
