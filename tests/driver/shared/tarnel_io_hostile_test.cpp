// What another local process can do to the device's shared memory while the driver runs IO and a
// plug-in's client is attached: truncate or grow the object, overwrite its header, its mutex, its
// sample times or its rings. Each row: both ends survive, each writes at most one log line about
// it, and audio flows both ways again within a second.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plug-in/engine/shared_data.h"
#include "stand-in/audio_server/as_harness.h"
#include "tests/driver/shared/driver_test_util.h"
#include "tests/driver/shared/io_cycle.h"

namespace {

as_harness_t& H() { return drvtest::loaded_module(); }

struct constant_sink_t : audio_callback_it {
  void process_block(audio_callback_cx_t* cx) override {
    for (int c = 0; c < cx->num_outputs; ++c) std::fill_n(cx->outputs[c], cx->frames, 0.5f);
  }
};

// What the device's output gave the plug-in: the last block's first sample and whether every
// sample seen since the last look was finite.
struct watch_sink_t : audio_callback_it {
  std::atomic<float> last{0.f};
  std::atomic<uint64_t> frames{0};
  std::atomic<bool> all_finite{true};
  void process_block(audio_callback_cx_t* cx) override {
    for (int c = 0; c < cx->num_inputs; ++c)
      for (int f = 0; f < cx->frames; ++f)
        if (!std::isfinite(cx->inputs[c][f])) all_finite = false;
    last = cx->inputs[0][cx->frames - 1];
    frames += uint64_t(cx->frames);
  }
};

constexpr uint32_t N = 512;

struct rig_t {
  constant_sink_t to_device;
  watch_sink_t from_device;
  vl_tarnel_io_client_t client;
  uint64_t st = 0;
  int fd = -1;
  vl_tarnel_io_shm_t* shm = nullptr;  // the stranger's own mapping

  rig_t() {
    client.set_audio_callbacks(&from_device, &to_device);
    fd = ::shm_open(vl_tarnel_io_shm_name().c_str(), O_RDWR, 0);
    void* p = ::mmap(nullptr, vl_tarnel_io_shm_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    shm = static_cast<vl_tarnel_io_shm_t*>(p);
  }
  ~rig_t() {
    client.set_audio_callbacks(nullptr, nullptr);
    ::munmap(shm, vl_tarnel_io_shm_size);
    ::close(fd);
  }

  // One IO cycle; true when the device's input carried the plug-in's 0.5 and the plug-in received
  // the device's output (0.25), all finite.
  bool cycle() {
    std::vector<float> in(2 * N), out(2 * N, 0.25f);
    iotest::io_step(H(), kAudioServerPlugInIOOperationReadInput, st, N, in.data());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (client.write_position() != int64_t(st + 2 * N) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    const uint64_t before = from_device.frames.load();
    from_device.all_finite = true;
    iotest::io_step(H(), kAudioServerPlugInIOOperationWriteMix, st, N, out.data());
    while (from_device.frames.load() == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    st += N;
    bool ok = from_device.frames.load() != before && from_device.last.load() == 0.25f && from_device.all_finite.load();
    // The input fader starts from silence: the first cycles ramp up.
    for (uint32_t f = 0; f < N; ++f) ok = ok && std::fabs(in[2 * f] - 0.5f) < 1e-6f && in[2 * f + 1] == in[2 * f];
    return ok;
  }
  // Cycles until four in a row are good; false when that takes more than a second.
  bool recovers() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int good = 0; good < 4;) {
      if (std::chrono::steady_clock::now() > end) return false;
      good = cycle() ? good + 1 : 0;
    }
    return true;
  }
  // The stranger keeps doing `act` for 100 ms while IO runs.
  void meanwhile(const std::function<void()>& act) {
    std::atomic<bool> stop{false};
    std::thread stranger([&] {
      while (!stop) act();
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < end) cycle();
    stop = true;
    stranger.join();
  }
};

template <class T>
void put(void* at, T v) {
  std::atomic_ref<T>(*static_cast<T*>(at)).store(v, std::memory_order_relaxed);
}

void random_words(uint8_t* from, size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i + 4 <= bytes; i += 4) put<uint32_t>(from + i, rng());
}

struct row_t {
  const char* name;
  std::function<void(rig_t&)> act;
};

uint8_t* header(rig_t& r) { return reinterpret_cast<uint8_t*>(r.shm) + 0x40000; }

const std::vector<row_t>& rows() {
  static const std::vector<row_t> t = {
      {"truncate to 0", [](rig_t& r) { ASSERT_EQ(::ftruncate(r.fd, 0), 0); }},
      {"truncate to half", [](rig_t& r) { ASSERT_EQ(::ftruncate(r.fd, vl_tarnel_io_shm_size / 2), 0); }},
      {"grow to twice", [](rig_t& r) { ASSERT_EQ(::ftruncate(r.fd, 2 * vl_tarnel_io_shm_size), 0); }},
      {"random bytes over the header", [](rig_t& r) { random_words(header(r) + 0x40, 0x38, 7); }},
      {"mutex word = a dead thread", [](rig_t& r) { put<uint32_t>(header(r), 0x3fffffff); }},
      {"random bytes in the mutex", [](rig_t& r) { random_words(header(r), 0x40, 11); }},
      {"ready magic cleared", [](rig_t& r) { put<uint32_t>(&r.shm->ready_magic, 0); }},
      {"out_sample_time = 2^63",
       [](rig_t& r) { r.meanwhile([&] { put<uint64_t>(&r.shm->out_sample_time, 1ull << 63); }); }},
      {"out_sample_time = 2^63 - 1",
       [](rig_t& r) { r.meanwhile([&] { put<uint64_t>(&r.shm->out_sample_time, (1ull << 63) - 1); }); }},
      {"in_sample_time = 2^63",
       [](rig_t& r) { r.meanwhile([&] { put<uint64_t>(&r.shm->in_sample_time, 1ull << 63); }); }},
      {"in_sample_time = -2^63 + 1",
       [](rig_t& r) { r.meanwhile([&] { put<uint64_t>(&r.shm->in_sample_time, (1ull << 63) + 1); }); }},
      {"random sample times and frame counts",
       [](rig_t& r) {
         std::mt19937_64 rng(3);
         r.meanwhile([&] {
           put<uint64_t>(&r.shm->in_sample_time, rng());
           put<uint64_t>(&r.shm->out_sample_time, rng());
           put<uint32_t>(&r.shm->in_frames, uint32_t(rng()));
           put<uint32_t>(&r.shm->out_frames, uint32_t(rng()));
         });
       }},
      {"NaN in the rings",
       [](rig_t& r) {
         for (uint32_t c = 0; c < 2; ++c)
           for (uint32_t i = 0; i < vl_tarnel_io_ring_frames; ++i) {
             put<float>(&r.shm->in_rings[c][i], std::numeric_limits<float>::quiet_NaN());
             put<float>(&r.shm->out_rings[c][i], -std::numeric_limits<float>::infinity());
           }
         r.meanwhile([&] {
           for (uint32_t i = 0; i < vl_tarnel_io_ring_frames; i += 7) put<float>(&r.shm->out_rings[0][i], std::nanf(""));
         });
       }},
  };
  return t;
}

size_t lines_from(const std::vector<std::string>& lines, const char* side) {
  size_t n = 0;
  for (const auto& l : lines) n += l.find(std::string(" ") + side + ":") != std::string::npos ||
                                   (std::string(side) == "driver" && l.find("vl_tarnel_io_host_t") != std::string::npos);
  return n;
}

TEST(TarnelIoHostile, EveryActionIsSurvivedWithOneLineAndAudioReturns) {
  auto& h = H();
  ASSERT_EQ(h.drv()->StartIO(h.ref(), 3, 1), 0);
  {
    rig_t r;
    ASSERT_TRUE(r.client.is_connected());
    ASSERT_NE(r.shm, MAP_FAILED);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the driver accepts the client
    ASSERT_TRUE(r.recovers()) << "no audio before any action";
    for (const row_t& row : rows()) {
      SCOPED_TRACE(row.name);
      drvtest::syslog_clear();
      row.act(r);
      if (::testing::Test::HasFatalFailure()) break;
      EXPECT_TRUE(r.recovers());
      // The repair of a truncation may come from either end's watch: both must be done.
      std::this_thread::sleep_for(std::chrono::milliseconds(3 * vl_tarnel_io_data_t::watch_period_ms));
      EXPECT_TRUE(r.recovers());
      const auto lines = drvtest::syslog_lines();
      EXPECT_LE(lines_from(lines, "driver"), 1u) << ::testing::PrintToString(lines);
      EXPECT_LE(lines_from(lines, "plug-in"), 1u) << ::testing::PrintToString(lines);
      EXPECT_LE(lines.size(), 2u) << ::testing::PrintToString(lines);
      struct stat st{};
      ASSERT_EQ(::fstat(r.fd, &st), 0);
      EXPECT_EQ(size_t(st.st_size), vl_tarnel_io_shm_size);
      EXPECT_EQ(std::atomic_ref<uint32_t>(r.shm->ready_magic).load(), vl_tarnel_io_ready_magic);
      std::printf("%-40s log: %s\n", row.name, lines.empty() ? "(none)" : lines.front().c_str());
      for (size_t i = 1; i < lines.size(); ++i) std::printf("%-40s      %s\n", "", lines[i].c_str());
    }
  }
  ASSERT_EQ(h.drv()->StopIO(h.ref(), 3, 1), 0);
}

}  // namespace
