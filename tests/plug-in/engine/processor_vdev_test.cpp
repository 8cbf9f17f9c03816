// The processor on the virtual device: its channels, rate and buffer sizes, and the host's audio
// carried out through the device and back, against the real driver in a tarnel-audio-server child
// that loops the device's input to its output. Each case uses a device instance of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/shared/vl_tarnel_io_host.h"
#include "plug-in/engine/shared_data.h"
#include "shared/threading_utils.h"
#include "tests/plug-in/engine/paced_run.h"
#include "tests/processor_fixture.h"

namespace {

// A child running `argv` with its standard output on a pipe.
struct child_t {
  pid_t pid = -1;
  FILE* out = nullptr;
  explicit child_t(std::vector<std::string> argv) {
    int p[2];
    if (pipe(p) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(p[1], 1);
      close(p[0]);
      close(p[1]);
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    close(p[1]);
    out = fdopen(p[0], "r");
  }
  std::string line() {
    char buf[512];
    return out && fgets(buf, sizeof buf, out) ? std::string(buf) : std::string();
  }
  ~child_t() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out) fclose(out);
  }
};

struct vdev_processor_t : test_processor_t {
  vl_tarnel_io_client_t* client() { return m_vdev_client.get(); }
};

void choose_virtual(plugin_processor_t& p) {
  p.set_ext_device(source_ext_input, {virtual_input_device, "Stereo", "Input 1-2"});
  p.set_ext_device(source_ext_output, {virtual_output_device, "Stereo", "Output 1-2"});
}

class vdev_test : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    setenv("TARNEL_IO_INSTANCE", ("pvd" + std::to_string(getpid()) + "_" + std::to_string(n++)).c_str(), 1);
    ::shm_unlink(vl_tarnel_io_shm_name().c_str());
  }
  void TearDown() override {
    ::shm_unlink(vl_tarnel_io_shm_name().c_str());
    ::unlink(("/tmp/" + vl_tarnel_io_socket_name()).c_str());  // left by a killed server
    unsetenv("TARNEL_IO_INSTANCE");
  }
};

// The lag in [0, max_lag) at which `out` best matches `in` from input frame `from` (up to `to`),
// and the normalised correlation there.
std::pair<int, double> best_lag(std::vector<float> const& in, std::vector<float> const& out, size_t from, int max_lag,
                                size_t to = SIZE_MAX) {
  int best = -1;
  double best_c = 0.0;
  for (int lag = 0; lag < max_lag; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = from; i < to && i + size_t(lag) < out.size(); ++i) {
      const double x = in[i], y = out[i + size_t(lag)];
      xy += x * y, xx += x * x, yy += y * y;
    }
    const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
    if (c > best_c) best_c = c, best = lag;
  }
  return {best, best_c};
}

TEST_F(vdev_test, without_driver_the_device_has_two_channels_and_stays_silent) {
  test_processor_t p;
  fake_play_head_t head;
  p.setPlayHead(&head);
  p.prepareToPlay(44100.0, 512);
  choose_virtual(p);
  EXPECT_EQ(p.get_ext_device_name(source_ext_input, false).at(0), virtual_input_device);
  EXPECT_EQ(p.get_ext_device_channels_num(source_ext_input, false), 2);
  EXPECT_EQ(p.get_ext_device_channels_num(source_ext_output, false), 2);
  EXPECT_EQ(p.get_ext_device_sample_rate(source_ext_input), 44100.0);
  float peak = 1.f;
  run_paced(p, 20, 512, 44100.0, [](juce::AudioBuffer<float>& b, int) { fill_host_input(b); },
            [&](juce::AudioBuffer<float>& b, int) { peak = b.getMagnitude(0, 0, 512); });
  EXPECT_EQ(peak, 0.f);
  p.setPlayHead(nullptr);
}

// An object this user may not open (another user's, mode 0400): the virtual device has no
// channels and no rate, and choosing it still succeeds. The processor runs in a child as "nobody".
TEST_F(vdev_test, an_unusable_object_leaves_the_device_without_channels) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a processor as another user";
  const int fd = ::shm_open(vl_tarnel_io_shm_name().c_str(), O_CREAT | O_EXCL | O_RDWR, 0400);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchmod(fd, 0400), 0);
  ::close(fd);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    int code = 0;
    {
      test_processor_t p;
      p.prepareToPlay(44100.0, 512);
      choose_virtual(p);
      if (p.get_ext_device_name(source_ext_input, false).at(0) != virtual_input_device) code |= 1;
      if (p.get_ext_device_channels_num(source_ext_input, false) != 0) code |= 2;
      if (p.get_ext_device_channels_num(source_ext_output, false) != 0) code |= 4;
      if (p.get_ext_device_sample_rate(source_ext_input) != 0.0) code |= 8;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(vdev_test, a_processor_opened_while_the_device_runs_at_48000_prepares_at_48000) {
  vl_tarnel_io_host_t host;
  ASSERT_TRUE(host.is_ready());
  host.set_sample_rate(48000.f);
  std::vector<float> l(512), r(512);
  float* b[2] = {l.data(), r.data()};
  host.receive(0, 2, 512, b);
  test_processor_t p;
  p.prepareToPlay(48000.0, 512);
  choose_virtual(p);
  EXPECT_EQ(p.get_ext_device_sample_rate(source_ext_input), 48000.0);
  EXPECT_EQ(p.get_ext_device_sample_rate(source_ext_output), 48000.0);
}

TEST_F(vdev_test, prepare_to_play_places_the_next_block_one_buffer_ahead_again) {
  vl_tarnel_io_host_t host;
  host.set_sample_rate(44100.f);
  std::vector<float> l(512), r(512);
  float* b[2] = {l.data(), r.data()};
  vdev_processor_t p;
  p.prepareToPlay(44100.0, 512);
  choose_virtual(p);
  ASSERT_NE(p.client(), nullptr);
  host.receive(1000000, 2, 512, b);
  p.client()->on_input_request();
  ASSERT_EQ(p.client()->write_position(), 1000000 + 1024);
  p.prepareToPlay(44100.0, 512);
  EXPECT_EQ(p.client()->write_position(), 0);
  EXPECT_EQ(p.client()->read_position(), 0);
  // Without the reset the block would go after the one written before.
  const uint64_t t = 1000000 - 2048;
  host.receive(t, 2, 512, b);
  p.client()->on_input_request();
  EXPECT_EQ(p.client()->write_position(), int64_t(t) + 1024);
}

TEST_F(vdev_test, a_killed_server_is_reported_once_and_the_processor_runs_on) {
  auto srv = std::make_unique<child_t>(std::vector<std::string>{TARNEL_AUDIO_SERVER, "--driver", TARNEL_IO_BUNDLE,
                                                                "--rate", "44100", "--frames", "512", "--run-io",
                                                                "--seconds", "20"});
  ASSERT_EQ(srv->line(), "ready\n");
  test_processor_t p;
  fake_play_head_t head;
  p.setPlayHead(&head);
  p.prepareToPlay(44100.0, 512);
  choose_virtual(p);
  testing::internal::CaptureStdout();
  run_paced(p, 10, 512, 44100.0, [](juce::AudioBuffer<float>& b, int) { fill_host_input(b); },
            [](juce::AudioBuffer<float>&, int) {});
  srv.reset();  // SIGKILL
  int blocks = 0;
  run_paced(p, 20, 512, 44100.0, [](juce::AudioBuffer<float>& b, int) { fill_host_input(b); },
            [&](juce::AudioBuffer<float>&, int) { ++blocks; });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(blocks, 20);
  size_t count = 0;
  for (size_t at = out.find("on_cmd_connection_broken"); at != std::string::npos;
       at = out.find("on_cmd_connection_broken", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << out;
  EXPECT_EQ(p.get_ext_device_channels_num(source_ext_input, false), 2);
  p.setPlayHead(nullptr);
}

// Destroyed at a random block while the driver's notifications flow: nothing is left running that
// calls into the processor (the sanitizer builds check the client alone).
TEST_F(vdev_test, destroyed_while_notifications_flow) {
  child_t srv({TARNEL_AUDIO_SERVER, "--driver", TARNEL_IO_BUNDLE, "--rate", "44100", "--frames", "512", "--loop",
               "--run-io", "--seconds", "20"});
  ASSERT_EQ(srv.line(), "ready\n");
  std::mt19937 rng(10);
  for (int run = 0; run < 20; ++run) {
    auto p = std::make_unique<test_processor_t>();
    fake_play_head_t head;
    p->setPlayHead(&head);
    p->prepareToPlay(44100.0, 512);
    choose_virtual(*p);
    run_paced(*p, std::uniform_int_distribution<int>(0, 12)(rng), 512, 44100.0,
              [](juce::AudioBuffer<float>& b, int) { fill_host_input(b); }, [](juce::AudioBuffer<float>&, int) {});
    p->setPlayHead(nullptr);
    p.reset();
  }
}

// Noise of the host out through a looping server's device and back: the host's input and output,
// each block's output peak and the server's stats line. With `stall_ms`, the server is stopped that
// long (SIGSTOP) when block `stall_block` is played: its IO cycles then come back to back, and
// the client catches up the device's time.
struct round_trip_t {
  std::vector<float> in, out, peaks;
  std::string stats;
};

// What a stranger does to the device's header while the loop runs: from block `at` on, for
// `ms`, it keeps writing `value` over the chosen sample times, between the server's own writes.
struct stranger_t {
  int at = -1;
  int ms = 0;
  bool in_time = false, out_time = false;
  uint64_t value = 0;
};

// [stranger's thread] maps the device's object itself, as another process would.
void write_sample_times(stranger_t const& s) {
  const int fd = ::shm_open(vl_tarnel_io_shm_name().c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  void* m = ::mmap(nullptr, vl_tarnel_io_shm_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(m, MAP_FAILED);
  auto* shm = static_cast<vl_tarnel_io_shm_t*>(m);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.ms);
  while (std::chrono::steady_clock::now() < end) {
    if (s.in_time) vl_shm_field(shm->in_sample_time).store(s.value, std::memory_order_relaxed);
    if (s.out_time) vl_shm_field(shm->out_sample_time).store(s.value, std::memory_order_relaxed);
    std::this_thread::sleep_for(std::chrono::microseconds(700));
  }
  ::munmap(m, vl_tarnel_io_shm_size);
}

round_trip_t run_round_trip(int server_frames, int block, int blocks, int stall_block = -1, int stall_ms = 0,
                            stranger_t stranger = {}) {
  round_trip_t r;
  child_t srv({TARNEL_AUDIO_SERVER, "--driver", TARNEL_IO_BUNDLE, "--rate", "44100", "--frames",
               std::to_string(server_frames), "--loop", "--stats", "--run-io", "--seconds",
               std::to_string(int(blocks * block / 44100.0) + 2)});
  EXPECT_EQ(srv.line(), "ready\n");
  test_processor_t p;
  fake_play_head_t head;
  head.playing = true;
  p.setPlayHead(&head);
  p.prepareToPlay(44100.0, block);
  choose_virtual(p);
  for (source_e s : {source_ext_input, source_ext_output}) {
    EXPECT_EQ(p.get_ext_device_channels_num(s, false), 2);
    EXPECT_EQ(p.get_ext_device_sample_rate(s), 44100.0);
    EXPECT_EQ(p.get_ext_device_buffer_sizes(s), (std::vector<int>{32, 64, 128, 256, 512, 1024, 2048, 4096}));
  }
  std::atomic<int> played{0};
  std::thread stopper([&] {
    if (stall_block < 0) return;
    while (played.load() < stall_block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(srv.pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
    kill(srv.pid, SIGCONT);
  });
  std::thread writer([&] {
    if (stranger.at < 0) return;
    while (played.load() < stranger.at) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    write_sample_times(stranger);
  });
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  // Room for the whole run: the callbacks run on the paced thread, which must not allocate.
  r.in.reserve(size_t(blocks * block)), r.out.reserve(size_t(blocks * block)), r.peaks.reserve(size_t(blocks));
  run_paced(
      p, blocks, block, 44100.0,
      [&](juce::AudioBuffer<float>& b, int) {
        for (int i = 0; i < block; ++i) {
          const float v = noise(rng);
          b.setSample(0, i, v);
          b.setSample(1, i, -v);
        }
        r.in.insert(r.in.end(), b.getReadPointer(0), b.getReadPointer(0) + block);
      },
      [&](juce::AudioBuffer<float>& b, int k) {
        r.out.insert(r.out.end(), b.getReadPointer(0), b.getReadPointer(0) + block);
        r.peaks.push_back(b.getMagnitude(0, 0, block));
        played.store(k + 1);
      });
  stopper.join();
  writer.join();
  p.setPlayHead(nullptr);
  r.stats = srv.line();
  EXPECT_NE(r.stats.find("late_cycles="), std::string::npos) << r.stats;
  return r;
}

// The silent output blocks from block `from` on.
std::vector<size_t> silent_blocks(round_trip_t const& r, size_t from) {
  std::vector<size_t> silent;
  for (size_t k = from; k < r.peaks.size(); ++k)
    if (r.peaks[k] == 0.f) silent.push_back(k);
  return silent;
}

// The server's own late cycles are printed (its stats line); a figure that fails is excused only
// by a witnessed stall of the machine or of a road thread (the server's IO thread and ours run
// below the witness), and a late block of ours fails the case.
TEST_F(vdev_test, host_audio_goes_out_through_the_device_and_comes_back_at_one_delay) {
  const round_trip_t r = run_round_trip(512, 512, 400);
  // Priming: the first 100 blocks.
  const auto [lag, c] = best_lag(r.in, r.out, 100 * 512, 8192);
  const size_t silent = silent_blocks(r, 100).size();
  std::printf("virtual device round trip: delay %d frames, correlation %.5f, silent blocks %zu, server %s", lag, c,
              silent, r.stats.c_str());
  SKIP_IF_STALLED_UNLESS(c >= 0.999 && lag >= 512 && silent == 0);
  EXPECT_GE(c, 0.999);
  EXPECT_GE(lag, 512);
  EXPECT_EQ(silent, 0u);
}

// A stopped server is a stall that outlasts the FIFOs' room: what the host played meanwhile is
// lost, and within about a loop delay the audio comes back at the delay it had before.
TEST_F(vdev_test, after_a_stall_of_the_server_the_loop_comes_back_at_its_delay) {
  for (int stall_ms : {40, 100}) {
    constexpr int block = 256, stall_block = 250, back_block = stall_block + 60;
    const round_trip_t r = run_round_trip(256, block, 420, stall_block, stall_ms);
    const auto [before, c_before] = best_lag(r.in, r.out, 100 * block, 8192, (stall_block - 20) * block);
    const auto [after, c_after] = best_lag(r.in, r.out, back_block * block, 8192);
    const std::vector<size_t> silent = silent_blocks(r, back_block);
    std::printf("virtual device, %d ms stall: delay %d frames before (correlation %.5f), %d after (%.5f), %zu silent blocks after, server %s",
                stall_ms, before, c_before, after, c_after, silent.size(), r.stats.c_str());
    // A block lost before the stop is excused only by a witnessed stall of the machine or of a
    // road thread. The stop itself is none: a stopped thread is not runnable. A loss after the
    // recovery is excused the same way.
    SKIP_IF_STALLED_UNLESS(c_before >= 0.999 && after == before && c_after >= 0.999 && silent.empty());
    EXPECT_GE(c_before, 0.999);
    EXPECT_EQ(after, before) << stall_ms << " ms";
    EXPECT_GE(c_after, 0.999) << stall_ms << " ms";
    EXPECT_EQ(silent, std::vector<size_t>{}) << stall_ms << " ms";
  }
}

// Sample times that a stranger writes, on one side or both, make the client start over at the
// device's position: each side then moves a different stretch of the device's time than the
// other, and the loop must come back at the delay it had, not at one longer or shorter by the
// difference.
TEST_F(vdev_test, after_a_stranger_wrote_the_sample_times_the_loop_comes_back_at_its_delay) {
  struct row_t {
    const char* name;
    bool in_time, out_time;
    uint64_t value;
  };
  const row_t rows[] = {
      {"input time 2^63", true, false, uint64_t(1) << 63},
      {"output time 2^63", false, true, uint64_t(1) << 63},
      {"both times -2^63 + 1", true, true, (uint64_t(1) << 63) + 1},
  };
  for (row_t const& row : rows) {
    constexpr int block = 256, at = 200, back_block = at + 120;
    const round_trip_t r = run_round_trip(512, block, 420, -1, 0, {at, 300, row.in_time, row.out_time, row.value});
    const auto [before, c_before] = best_lag(r.in, r.out, 100 * block, 8192, (at - 20) * block);
    const auto [after, c_after] = best_lag(r.in, r.out, back_block * block, 8192);
    const std::vector<size_t> silent = silent_blocks(r, back_block);
    std::printf("virtual device, %s: delay %d frames before (correlation %.5f), %d after (%.5f), %zu silent blocks after, server %s",
                row.name, before, c_before, after, c_after, silent.size(), r.stats.c_str());
    SKIP_IF_STALLED_UNLESS(c_before >= 0.999 && after == before && c_after >= 0.999 && silent.empty());
    EXPECT_GE(c_before, 0.999) << row.name;
    EXPECT_EQ(after, before) << row.name;
    EXPECT_GE(c_after, 0.999) << row.name;
    EXPECT_EQ(silent, std::vector<size_t>{}) << row.name;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new processor_environment_t);
  return RUN_ALL_TESTS();
}
