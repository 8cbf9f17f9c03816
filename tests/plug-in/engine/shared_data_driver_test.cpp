// Virtual device clients against the real Tarnel IO driver, loaded in this process by the test
// audio server's harness; IO cycles are driven step by step, each waiting until the clients have
// answered the driver's input request.
#include <sys/mman.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plug-in/engine/shared_data.h"
#include "tests/driver/shared/driver_test_util.h"
#include "tests/driver/shared/io_cycle.h"
#include "stand-in/audio_server/as_harness.h"

namespace {

as_harness_t& H() { return drvtest::loaded_module(); }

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
  EXPECT_EQ(iotest::io_step(H(), kAudioServerPlugInIOOperationReadInput, st, 512, in.data()), 0);
  for (auto* c : clients) EXPECT_TRUE(wait_for([&] { return c->write_position() == int64_t(st) + 1024; })) << st;
  EXPECT_EQ(iotest::io_step(H(), kAudioServerPlugInIOOperationWriteMix, st, 512, out.data()), 0);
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

// The external output as a ramp 1, 2, 3, ... (0 is silence); the pull numbered `stall_at` first
// sleeps for `stall_ms`, as a reader thread that the machine or a sink holds up.
struct ramp_sink_t : audio_callback_it {
  std::atomic<int> pulls{0};
  std::vector<int> stall_at;
  int stall_ms = 40;
  float next = 1.f;
  vl_tarnel_io_client_t* client = nullptr;
  std::atomic<int64_t> first_end{-1};  // the client's write position after the first pull
  vl_tarnel_io_shm_t* shm = nullptr;
  std::atomic<int64_t> stalled_advance{0};  // the most the device ran on during one stall
  void process_block(audio_callback_cx_t* cx) override {
    const int k = pulls++;
    if (k == 1 && client) first_end = client->write_position();
    if (std::find(stall_at.begin(), stall_at.end(), k) != stall_at.end()) {
      const int64_t before = shm ? int64_t(vl_shm_field(shm->in_sample_time).load()) : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
      const int64_t ran = shm ? int64_t(vl_shm_field(shm->in_sample_time).load()) - before : 0;
      stalled_advance = std::max(stalled_advance.load(), ran);
    }
    for (int f = 0; f < cx->frames; ++f, next += 1.f)
      for (int c = 0; c < cx->num_outputs; ++c) cx->outputs[c][f] = next;
  }
};

// The external input: every frame it is given, in order; the call numbered `stall_at` first sleeps.
struct record_sink_t : audio_callback_it {
  std::vector<float> frames;
  std::atomic<int> calls{0};
  std::atomic<size_t> delivered{0};  // frames.size(), for other threads
  std::vector<int> stall_at;
  void process_block(audio_callback_cx_t* cx) override {
    const int k = calls++;
    if (std::find(stall_at.begin(), stall_at.end(), k) != stall_at.end())
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    frames.insert(frames.end(), cx->inputs[0], cx->inputs[0] + cx->frames);
    delivered.store(frames.size());
  }
};

// Cycles of `n` frames; each waits a little for the client's answers, but runs on without them,
// as the device does while a client is held up. The device plays a ramp (position + 1); returns
// the left input channel.
std::vector<float> run_cycles(vl_tarnel_io_client_t& client, uint64_t first, int count, uint32_t n) {
  std::vector<float> left;
  std::vector<float> in(2 * n), out(2 * n);
  for (int k = 0; k < count; ++k) {
    const uint64_t st = first + uint64_t(k) * n;
    EXPECT_EQ(iotest::io_step(H(), kAudioServerPlugInIOOperationReadInput, st, n, in.data()), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(12);
    while (client.write_position() < int64_t(st + 2 * n) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (uint32_t f = 0; f < n; ++f) out[2 * f] = out[2 * f + 1] = float(st + f + 1);
    EXPECT_EQ(iotest::io_step(H(), kAudioServerPlugInIOOperationWriteMix, st, n, out.data()), 0);
    for (uint32_t f = 0; f < n; ++f) left.push_back(in[2 * f]);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the last answers
  return left;
}

struct stall_case_t {
  const char* name;
  uint32_t frames;
  std::vector<int> stalls;  // pulls (input side) or deliveries (output side) that sleep 40 ms
};

// After stalls of the client's reader the plug-in's block still lands exactly one device buffer
// ahead of the frames just consumed (the ramp's offset to the device's position does not move),
// no frame is written twice, and the frames the device took meanwhile are silence.
TEST(vdev_client_driver, stalls_of_the_reader_keep_the_write_ahead_at_one_buffer) {
  auto& h = H();
  uint64_t first = 1u << 20;
  for (const stall_case_t& c : {stall_case_t{"one stall, 512", 512, {6}}, stall_case_t{"two stalls, 512", 512, {6, 20}},
                                stall_case_t{"two stalls, 256", 256, {8, 40}}}) {
    SCOPED_TRACE(c.name);
    ramp_sink_t ramp;
    ramp.stall_at = c.stalls;
    record_sink_t sink;
    auto owned = std::make_unique<vl_tarnel_io_client_t>();
    vl_tarnel_io_client_t& client = *owned;
    ramp.client = &client;
    vl_tarnel_io_data_t device;
    ramp.shm = device.shm();
    ASSERT_TRUE(client.is_connected());
    client.set_audio_callbacks(&sink, &ramp);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(h.drv()->StartIO(h.ref(), 3, 1), 0);
    // A block written ahead at the end of an earlier client's life stays in the ring.
    {
      vl_tarnel_io_data_t view;
      for (auto& ring : view.shm()->in_rings) vl_ring_clear(ring, 0, vl_tarnel_io_ring_frames);
    }
    first += 1u << 17;
    const std::vector<float> left = run_cycles(client, first, 60, c.frames);
    ASSERT_EQ(h.drv()->StopIO(h.ref(), 3, 1), 0);
    client.set_audio_callbacks(nullptr, nullptr);
    EXPECT_EQ(client.write_ahead(), c.frames);
    owned.reset();  // its reader is joined: the sinks are ours to read
    // Past the input fader's first 30 ms the samples are the ramp's values, or silence.
    float last = 0.f;
    int64_t offset = -1;
    size_t heard = 0, silent = 0;
    for (size_t p = 4096; p < left.size(); ++p) {
      const float v = left[p];
      if (v == 0.f) {
        ++silent;
        continue;
      }
      ++heard;
      ASSERT_GT(v, last) << "a frame heard twice or out of order at " << p;
      last = v;
      const int64_t o = int64_t(p) - int64_t(v);
      if (offset < 0) offset = o;
      ASSERT_EQ(o, offset) << "the delay moved at " << p;
    }
    EXPECT_GT(heard, left.size() / 2);
    // A stall loses what the device took meanwhile beyond the buffer written ahead; a device that
    // ran on no further (beside busy processes the loop's own thread is held too) lost nothing.
    if (ramp.stalled_advance.load() >= 2 * int64_t(c.frames)) {
      EXPECT_GT(silent, 0u) << "a stall while the device ran on " << ramp.stalled_advance.load() << " frames lost nothing";
    }
    // The first block pulled (ramp 1..n) went one buffer ahead of the frames consumed when it was
    // pulled: right after the first cycle's, unless the machine held the reader past that cycle
    // (beside busy processes once for 9 cycles), and then where the client says it wrote it.
    const int64_t n = c.frames, first_end = ramp.first_end.load() - int64_t(first);
    if (first_end == 2 * n) {
      EXPECT_EQ(offset, n - 1) << "not one buffer ahead";
    } else {
      EXPECT_EQ(offset, first_end - n - 1) << "the first block is not where the client wrote it";
    }
  }
}

// After stalls of the external-input sink every frame the device posted reaches it once, in order.
TEST(vdev_client_driver, stalls_of_the_sink_deliver_every_post_once) {
  auto& h = H();
  for (const stall_case_t& c : {stall_case_t{"one stall", 512, {10}}, stall_case_t{"two stalls", 512, {10, 30}},
                                stall_case_t{"two stalls, 256", 256, {10, 50}}}) {
    SCOPED_TRACE(c.name);
    constant_sink_t quiet(0.f);
    record_sink_t sink;
    sink.stall_at = c.stalls;
    auto owned = std::make_unique<vl_tarnel_io_client_t>();
    vl_tarnel_io_client_t& client = *owned;
    ASSERT_TRUE(client.is_connected());
    client.set_audio_callbacks(&sink, &quiet);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(h.drv()->StartIO(h.ref(), 3, 1), 0);
    const uint64_t first = 1u << 21;
    run_cycles(client, first, 60, c.frames);
    // The reader may answer the last posts later than the cycles wait for it (beside busy
    // processes it once had 768 frames still to deliver). A reader held so long that its socket
    // filled misses the notifications of the last cycles (the driver never waits for a reader):
    // what they posted comes with the next one, so the device runs on, a cycle at a time, until
    // the 60 cycles' posts are all delivered.
    const size_t posted = size_t(60) * c.frames;
    for (int k = 60; k < 120 && !drvtest::eventually([&] { return sink.delivered.load() >= posted; }, 500); ++k)
      run_cycles(client, first + uint64_t(k) * c.frames, 1, c.frames);
    ASSERT_EQ(h.drv()->StopIO(h.ref(), 3, 1), 0);
    client.set_audio_callbacks(nullptr, nullptr);
    owned.reset();
    // The output fader's first 30 ms scale the ramp; past them every value is position + 1, the
    // cycles run on included.
    ASSERT_GE(sink.frames.size(), posted) << "frames lost";
    for (size_t k = 4096; k < sink.frames.size(); ++k)
      ASSERT_EQ(sink.frames[k], float(first + k + 1)) << "at " << k << ": a frame lost or delivered twice";
  }
}

// A side whose sample times jump, and jump back (another process wrote them), starts over twice,
// and its owner hears each start-over as that side's: it restarts that path's FIFO. The other
// side, whose times ran on, moved every frame and is not restarted.
TEST(vdev_client_driver, a_side_whose_times_jump_is_reported_as_started_over) {
  auto& h = H();
  for (const bool input_jumps : {true, false}) {
    SCOPED_TRACE(input_jumps ? "the input's times jump" : "the output's times jump");
    constant_sink_t quiet(0.f);
    record_sink_t sink;
    std::atomic<int> ext_input_restarts{0}, ext_output_restarts{0};
    auto owned = std::make_unique<vl_tarnel_io_client_t>();
    vl_tarnel_io_client_t& client = *owned;
    ASSERT_TRUE(client.is_connected());
    client.set_resync_callback([&](bool ext_input) { ++(ext_input ? ext_input_restarts : ext_output_restarts); });
    client.set_audio_callbacks(&sink, &quiet);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(h.drv()->StartIO(h.ref(), 3, 1), 0);
    constexpr uint32_t n = 512;
    const uint64_t first = 1u << 22, far = uint64_t(1) << 40;
    std::vector<float> in(2 * n), out(2 * n, 0.f);
    for (int k = 0; k < 17; ++k) {
      const uint64_t st = first + uint64_t(k) * n, jumped = k == 8 ? far + st : st;
      const uint64_t in_st = input_jumps ? jumped : st, out_st = input_jumps ? st : jumped;
      ASSERT_EQ(iotest::read_input(h, in_st, n, in.data()), 0);
      EXPECT_TRUE(wait_for([&] { return client.write_position() == int64_t(in_st + 2 * n); })) << k;
      const size_t delivered = sink.delivered.load();
      ASSERT_EQ(iotest::write_mix(h, out_st, n, out.data()), 0);
      EXPECT_TRUE(wait_for([&] { return sink.delivered.load() > delivered; })) << k;
    }
    ASSERT_EQ(h.drv()->StopIO(h.ref(), 3, 1), 0);
    client.set_audio_callbacks(nullptr, nullptr);
    owned.reset();
    EXPECT_EQ(ext_output_restarts.load(), input_jumps ? 2 : 0);
    EXPECT_EQ(ext_input_restarts.load(), input_jumps ? 0 : 2);
  }
}

}  // namespace
