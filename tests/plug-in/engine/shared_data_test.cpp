// The virtual device client against the driver's side of the shared memory in the same process:
// where blocks land in the input rings, what is read from the output rings, the limits, the rates
// taken from the object, the notifications' receiver, a held shared mutex, a server of another
// user, and destruction while notifications flow.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/shared/vl_tarnel_io_host.h"
#include "plug-in/engine/shared_data.h"
#include "shared/ipc/unix_domain_server.h"
#include "tests/log_capture.h"

namespace {

// The external output: writes a ramp that continues over calls (value = 1 + running frame / 65536).
struct ramp_sink_t : audio_callback_it {
  int calls = 0;
  int64_t frame = 0;
  void process_block(audio_callback_cx_t* cx) override {
    ++calls;
    for (int k = 0; k < cx->frames; ++k, ++frame) {
      cx->outputs[0][k] = 1.f + float(frame) / 65536.f;
      cx->outputs[1][k] = -1.f - float(frame) / 65536.f;
    }
  }
  static float left(int64_t f) { return 1.f + float(f) / 65536.f; }
};

// The external input: records the chunks and their frames.
struct record_sink_t : audio_callback_it {
  std::vector<int> chunks;
  std::vector<float> left, right;
  void process_block(audio_callback_cx_t* cx) override {
    chunks.push_back(cx->frames);
    left.insert(left.end(), cx->inputs[0], cx->inputs[0] + cx->frames);
    right.insert(right.end(), cx->inputs[1], cx->inputs[1] + cx->frames);
  }
};

class client_fixture_t : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    m_instance = "vdc" + std::to_string(getpid()) + "_" + std::to_string(n++);
    setenv("TARNEL_IO_INSTANCE", m_instance.c_str(), 1);
    ::shm_unlink(vl_tarnel_io_shm_name().c_str());
    host = std::make_unique<vl_tarnel_io_host_t>();
    ASSERT_TRUE(host->is_ready());
    host->set_sample_rate(44100.f);
  }
  void TearDown() override {
    host.reset();
    ::shm_unlink(vl_tarnel_io_shm_name().c_str());
    unsetenv("TARNEL_IO_INSTANCE");
  }
  vl_tarnel_io_shm_t& shm() { return *host->shm(); }
  // The device consumed `frames` of input at sample time t (clears them in the input rings).
  void consume(uint64_t t, uint32_t frames) {
    std::vector<float> l(frames), r(frames);
    float* b[2] = {l.data(), r.data()};
    host->receive(t, 2, frames, b);
  }
  void set_out(uint64_t t, uint32_t frames) {
    shm().out_sample_time = t;
    shm().out_frames = frames;
  }
  // Output rings: each frame holds its ring index (left) and its negation (right).
  void fill_out_rings() {
    for (uint32_t i = 0; i < vl_tarnel_io_ring_frames; ++i) {
      shm().out_rings[0][i] = float(i);
      shm().out_rings[1][i] = -float(i);
    }
  }
  std::string m_instance;
  std::unique_ptr<vl_tarnel_io_host_t> host;
};

TEST_F(client_fixture_t, input_blocks_land_one_device_buffer_ahead) {
  vl_tarnel_io_client_t client;
  ASSERT_TRUE(client.is_ready());
  EXPECT_FALSE(client.is_connected());
  ramp_sink_t ramp;
  client.set_audio_callbacks(nullptr, &ramp);
  client.reset_positions();

  consume(16200, 512);
  client.on_input_request();
  EXPECT_EQ(client.write_position(), 17224);
  for (uint32_t i = 0; i < vl_tarnel_io_ring_frames; ++i) {
    const bool inside = i >= 328 && i < 840;
    ASSERT_EQ(shm().in_rings[0][i], inside ? ramp_sink_t::left(i - 328) : 0.f) << i;
    ASSERT_EQ(shm().in_rings[1][i], inside ? -ramp_sink_t::left(i - 328) : 0.f) << i;
  }
  consume(16712, 512);  // the device takes the block just written
  client.on_input_request();
  EXPECT_EQ(client.write_position(), 17736);
  EXPECT_EQ(shm().in_rings[0][839], 0.f);
  EXPECT_EQ(shm().in_rings[0][840], ramp_sink_t::left(512));
  EXPECT_EQ(shm().in_rings[0][1351], ramp_sink_t::left(1023));
  EXPECT_EQ(shm().in_rings[0][1352], 0.f);
}

TEST_F(client_fixture_t, input_blocks_add_and_wrap) {
  vl_tarnel_io_client_t a, b;
  ramp_sink_t ra, rb;
  a.set_audio_callbacks(nullptr, &ra);
  b.set_audio_callbacks(nullptr, &rb);
  consume(16384 - 512 - 100, 512);  // the block goes to 16384 - 100 and wraps after 100 frames
  a.on_input_request();
  b.on_input_request();
  EXPECT_EQ(shm().in_rings[0][16384 - 100], 2 * ramp_sink_t::left(0));
  EXPECT_EQ(shm().in_rings[0][0], 2 * ramp_sink_t::left(100));
  EXPECT_EQ(shm().in_rings[1][411], -2 * ramp_sink_t::left(511));
  EXPECT_EQ(shm().in_rings[0][412], 0.f);
}

TEST_F(client_fixture_t, the_write_ahead_stays_one_device_buffer) {
  vl_tarnel_io_client_t client;
  ramp_sink_t ramp;
  client.set_audio_callbacks(nullptr, &ramp);
  consume(1000000, 512);
  client.on_input_request();
  ASSERT_EQ(client.write_position(), 1000000 + 1024);
  // Requests that queued up behind a stall all read the newest frames: only the first one pulls,
  // exactly the frames the device consumed since (the older ones are dropped: the device played
  // silence there), and the block lands one buffer ahead; the others change nothing.
  consume(1000512, 512);
  consume(1001024, 512);
  consume(1001536, 512);
  for (int k = 0; k < 3; ++k) client.on_input_request();
  EXPECT_EQ(ramp.frame, 4 * 512);
  EXPECT_EQ(client.write_position(), 1001536 + 1024);
  EXPECT_EQ(shm().in_rings[0][(1002048) & vl_tarnel_io_ring_mask], ramp_sink_t::left(3 * 512));
  EXPECT_EQ(shm().in_rings[0][(1002048 - 1) & vl_tarnel_io_ring_mask], 0.f);
  // A smaller device buffer: the frames already written ahead are not written again.
  consume(1002048, 128);
  client.on_input_request();
  EXPECT_EQ(client.write_position(), 1001536 + 1024);
  EXPECT_EQ(client.write_ahead(), 128u);
  EXPECT_EQ(ramp.frame, 4 * 512 + 128);
  // The device's IO restarted: sample times begin again near 0, one buffer ahead of them.
  consume(5000, 512);
  client.on_input_request();
  EXPECT_EQ(client.write_position(), 5000 + 1024);
  EXPECT_EQ(shm().in_rings[0][5511], 0.f);
  EXPECT_NE(shm().in_rings[0][5512], 0.f);
  EXPECT_EQ(client.resyncs(), 1u);
}

TEST_F(client_fixture_t, output_requests_deliver_what_was_posted_since_the_last_read) {
  struct row_t {
    const char* what;
    int64_t read_from_out;  // read position - out_sample_time before the request; 0: after a reset
    int frames;
    std::vector<int> chunks;
    int64_t start_from_out;  // first frame delivered - out_sample_time
  };
  const std::vector<row_t> rows = {
      {"after a reset", 0, 512, {512}, 0},
      {"256 behind", -256, 768, {512, 256}, -256},
      {"4000 behind", -4000, 4512, {512, 512, 512, 512, 512, 512, 512, 512, 416}, -4000},
      {"30000 behind: starts over", -30000, 512, {512}, 0},
      {"100 of this post read already", 100, 412, {412}, 100},
      {"this post read already", 512, 0, {}, 512},
  };
  fill_out_rings();
  const int64_t t = 3 * 16384 + 16000;  // reads wrap at the ring's end
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    vl_tarnel_io_client_t client;
    record_sink_t rec;
    client.set_audio_callbacks(&rec, nullptr);
    if (row.read_from_out != 0) {
      set_out(uint64_t(t + row.read_from_out - 512), 512);
      client.on_output_request();
      ASSERT_EQ(client.read_position(), t + row.read_from_out);
      rec = record_sink_t{};
    }
    set_out(uint64_t(t), 512);
    client.on_output_request();
    EXPECT_EQ(rec.chunks, row.chunks);
    ASSERT_EQ(int(rec.left.size()), row.frames);
    const int64_t start = t + row.start_from_out;
    for (int k = 0; k < row.frames; ++k) {
      ASSERT_EQ(rec.left[k], float((start + k) & vl_tarnel_io_ring_mask)) << k;
      ASSERT_EQ(rec.right[k], -float((start + k) & vl_tarnel_io_ring_mask)) << k;
    }
    EXPECT_EQ(client.read_position(), start + row.frames);
  }
}

// With both sinks, a loop through the device: an output request that sees the post of a cycle
// whose input request has not come yet (the device catching up after a stall) reads only up to
// what the input request before it consumed; the rest comes with the next request, each frame once.
TEST_F(client_fixture_t, output_requests_read_in_step_with_the_input_requests) {
  vl_tarnel_io_client_t client;
  ramp_sink_t ramp;
  record_sink_t rec;
  client.set_audio_callbacks(&rec, &ramp);
  fill_out_rings();
  const uint64_t t = 1000000;
  consume(t, 512);
  client.on_input_request();
  set_out(t, 512);
  client.on_output_request();
  ASSERT_EQ(client.read_position(), int64_t(t + 512));
  consume(t + 1024, 512);  // two cycles since, and the device posted a third already
  client.on_input_request();
  set_out(t + 1536, 512);
  client.on_output_request();
  EXPECT_EQ(client.read_position(), int64_t(t + 1536));
  consume(t + 1536, 512);
  client.on_input_request();
  client.on_output_request();
  EXPECT_EQ(client.read_position(), int64_t(t + 2048));
  ASSERT_EQ(rec.left.size(), 2048u);
  for (size_t k = 0; k < rec.left.size(); ++k)
    ASSERT_EQ(rec.left[k], float((t + k) & vl_tarnel_io_ring_mask)) << k;
}

TEST_F(client_fixture_t, limits_and_unregistered_sinks) {
  vl_tarnel_io_client_t client;
  ramp_sink_t ramp;
  record_sink_t rec;
  client.set_audio_callbacks(&rec, &ramp);

  // At most 4096 frames per request.
  consume(8192, 512);
  shm().in_frames = 8192;
  client.on_input_request();
  EXPECT_EQ(client.write_position(), 8192 + 8192 + 4096);
  int written = 0;
  for (uint32_t i = 0; i < vl_tarnel_io_ring_frames; ++i) written += shm().in_rings[0][i] != 0.f;
  EXPECT_EQ(written, 4096);
  EXPECT_NE(shm().in_rings[0][(8192 + 8192) & vl_tarnel_io_ring_mask], 0.f);
  EXPECT_EQ(shm().in_rings[0][(8192 + 8192 + 4096) & vl_tarnel_io_ring_mask], 0.f);

  // No frames: nothing added, the sink not called.
  const int calls = ramp.calls;
  const int64_t wp = client.write_position();
  shm().in_frames = 0;
  client.on_input_request();
  EXPECT_EQ(ramp.calls, calls);
  EXPECT_EQ(client.write_position(), wp);

  set_out(100000, 512);
  client.on_output_request();
  const int64_t rp = client.read_position();
  ASSERT_EQ(rp, 100512);

  // Without sinks neither handler changes the rings or the positions.
  client.set_audio_callbacks(nullptr, nullptr);
  std::vector<float> before(shm().in_rings[0], shm().in_rings[0] + vl_tarnel_io_ring_frames);
  consume(200000, 512);
  before.assign(shm().in_rings[0], shm().in_rings[0] + vl_tarnel_io_ring_frames);
  client.on_input_request();
  set_out(200000, 512);
  client.on_output_request();
  EXPECT_EQ(client.write_position(), wp);
  EXPECT_EQ(client.read_position(), rp);
  EXPECT_EQ(before, std::vector<float>(shm().in_rings[0], shm().in_rings[0] + vl_tarnel_io_ring_frames));
  EXPECT_EQ(ramp.calls, calls);
}

TEST_F(client_fixture_t, only_device_rates_are_taken_from_the_object) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  vl_tarnel_io_client_t client;
  ramp_sink_t ramp;
  record_sink_t rec;
  client.set_audio_callbacks(&rec, &ramp);
  for (bool input : {true, false}) {
    for (float bad : {1.0f, 0.0f, nan, 50000.f}) {
      shm().sample_rate = bad;
      shm().in_frames = 512;
      set_out(4096, 512);
      input ? client.on_input_request() : client.on_output_request();
      EXPECT_EQ(client.sample_rate(), 44100.f) << bad;
    }
    shm().sample_rate = 48000.f;
    input ? client.on_input_request() : client.on_output_request();
    EXPECT_EQ(client.sample_rate(), 48000.f);
    shm().sample_rate = 44100.f;
    input ? client.on_input_request() : client.on_output_request();
    EXPECT_EQ(client.sample_rate(), 44100.f);
  }
}

TEST_F(client_fixture_t, a_client_opened_while_the_device_runs_takes_its_rate) {
  host->set_sample_rate(48000.f);
  consume(0, 512);  // the last exchange was at 48000
  vl_tarnel_io_client_t client;
  EXPECT_EQ(client.sample_rate(), 48000.f);
  shm().sample_rate = 50000.f;
  vl_tarnel_io_client_t other;
  EXPECT_EQ(other.sample_rate(), 44100.f);
}

TEST(client_sink, routes_the_two_notifications_and_ignores_the_rest) {
  int in = 0, out = 0;
  client_sink_t sink([&] { ++in; }, [&] { ++out; });
  for (uint16_t op : {uint16_t(0x2001), uint16_t(0x2002), uint16_t(0x2003), uint16_t(0), uint16_t(0x1001)}) {
    ipc::cmd_hdr_t h{12, op, 0, 1};
    sink.on_cmd(&h, nullptr);
  }
  sink.on_cmd(nullptr, nullptr);
  EXPECT_EQ(in, 1);
  EXPECT_EQ(out, 1);
  testing::internal::CaptureStdout();
  sink.on_cmd_connection_broken(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "on_cmd_connection_broken\n");
}

// The mutex keeps its place in the layout, but nothing on the audio path waits for it.
TEST_F(client_fixture_t, a_held_mutex_holds_nothing_up) {
  vl_tarnel_io_client_t client;
  ramp_sink_t ramp;
  client.set_audio_callbacks(nullptr, &ramp);
  consume(1000, 512);
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    pthread_mutex_lock(&shm().mutex);
    locked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pthread_mutex_unlock(&shm().mutex);
  });
  while (!locked) std::this_thread::yield();
  client.on_input_request();
  std::vector<float> l(512), r(512);
  float* b[2] = {l.data(), r.data()};
  host->receive(1512, 2, 512, b);
  release = true;
  holder.join();
  EXPECT_EQ(l[0], ramp_sink_t::left(0));
  EXPECT_EQ(client.write_position(), 1000 + 1024);
}

// A stand-in for the driver's socket: accepts one client and sends it notifications as fast as
// it reads them, until told to stop.
TEST_F(client_fixture_t, destruction_while_notifications_flow_leaves_no_handler_running) {
  struct counting_sink_t : audio_callback_it {
    std::atomic<bool>* destroyed;
    std::atomic<int> late{0}, calls{0};
    void process_block(audio_callback_cx_t*) override {
      if (destroyed->load()) ++late;
      ++calls;
    }
  };
  std::mt19937 rng(19);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    ipc::udsrv_ptr_t server = ipc::udsrv_create(vl_tarnel_io_socket_name());
    std::atomic<bool> destroyed{false}, stop{false}, driver_done{false};
    counting_sink_t in, out;
    in.destroyed = out.destroyed = &destroyed;
    std::thread driver([&] {
      ipc::udcon_ptr_t con = ipc::udsrv_accept(server, false);
      if (!con) return;
      for (uint32_t k = 0; !stop; ++k) {
        consume(uint64_t(k) * 512, 512);
        set_out(uint64_t(k) * 512, 512);
        ipc::cmd_hdr_t h{12, uint16_t(k % 2 ? 0x2002 : 0x2001), 0, 0};
        if (::send(con->fd, &h, sizeof h, MSG_NOSIGNAL) != ssize_t(sizeof h)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      driver_done = true;
    });
    auto client = std::make_unique<vl_tarnel_io_client_t>();
    ASSERT_TRUE(client->is_connected());
    client->set_audio_callbacks(&in, &out);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    client->set_audio_callbacks(nullptr, nullptr);
    client.reset();
    destroyed = true;
    const auto gone = std::chrono::steady_clock::now();
    // The driver's side sees the end of the connection: its next send fails.
    while (!driver_done && std::chrono::steady_clock::now() - gone < std::chrono::seconds(1))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(driver_done.load());
    stop = true;
    driver.join();
    EXPECT_EQ(in.late.load() + out.late.load(), 0);
  }
}

TEST_F(client_fixture_t, a_broken_connection_is_reported_once_and_never_reconnected) {
  ipc::udsrv_ptr_t server = ipc::udsrv_create(vl_tarnel_io_socket_name());
  ipc::udcon_ptr_t con;
  std::thread accept([&] { con = ipc::udsrv_accept(server, false); });
  testing::internal::CaptureStdout();
  {
    vl_tarnel_io_client_t client;
    accept.join();
    ASSERT_TRUE(client.is_connected());
    ramp_sink_t ramp;
    client.set_audio_callbacks(nullptr, &ramp);
    con.reset();     // the driver went away
    server.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A new driver: the client does not come back.
    server = ipc::udsrv_create(vl_tarnel_io_socket_name());
    pollfd p{ipc::udsrv_bound_socket(server), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0);
    client.set_audio_callbacks(nullptr, nullptr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "on_cmd_connection_broken\n");
}

// An object that this user may not open: the view is not ready and both handlers do nothing.
TEST_F(client_fixture_t, an_object_owned_by_another_user_leaves_the_client_not_ready) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  host.reset();
  ::shm_unlink(vl_tarnel_io_shm_name().c_str());
  const int fd = ::shm_open(vl_tarnel_io_shm_name().c_str(), O_CREAT | O_EXCL | O_RDWR, 0400);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchmod(fd, 0400), 0);
  ASSERT_EQ(::ftruncate(fd, off_t(vl_tarnel_io_shm_size)), 0);
  ::close(fd);
  const char* log_path = getenv("TARNEL_SYSLOG_FILE");
  if (!log_path) GTEST_SKIP() << "TARNEL_SYSLOG_FILE not set";
  const int log_fd = ::open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0666);
  ASSERT_GE(log_fd, 0);
  ::fchmod(log_fd, 0666);  // the client's user appends to it
  const off_t log_before = ::lseek(log_fd, 0, SEEK_END);
  ::close(log_fd);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    vl_tarnel_io_client_t client;
    ramp_sink_t ramp;
    client.set_audio_callbacks(nullptr, &ramp);
    client.on_input_request();
    _exit(client.is_ready() ? 1 : ramp.calls != 0 ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string added;
  for (int i = 0; i < 100 && added.empty(); ++i) {
    std::ifstream f(log_path);
    const std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    added = all.substr(std::min(all.size(), size_t(log_before)));
    if (added.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(added,
            "vl_tarnel_io vl_tarnel_io_data_t::vl_tarnel_io_data_t - shm_open error: 13 Permission denied\n");
}

// Anyone can bind the socket's name before the driver does: a server of another user is not
// listened to.
TEST_F(client_fixture_t, a_server_of_another_user_is_refused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  const std::string path = "/tmp/" + vl_tarnel_io_socket_name();
  ::unlink(path.c_str());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) _exit(4);
    [[maybe_unused]] ssize_t w = ::write(ready[1], "r", 1);
    for (;;) {
      const int c = ::accept(fd, nullptr, nullptr);
      const ipc::cmd_hdr_t h{12, 0x2001, 0, 1};
      for (int i = 0; i < 1000 && c >= 0; ++i)
        if (::send(c, &h, sizeof h, MSG_NOSIGNAL) != ssize_t(sizeof h)) break;
    }
  }
  char b;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  log_capture_t log;
  {
    vl_tarnel_io_client_t client;
    ramp_sink_t ramp;
    client.set_audio_callbacks(nullptr, &ramp);
    EXPECT_FALSE(client.is_connected());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ramp.calls, 0);
    client.set_audio_callbacks(nullptr, nullptr);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::unlink(path.c_str());
  ::close(ready[0]);
  ::close(ready[1]);
  const std::string needle = "runs as uid 65534, neither this user nor root: not connected";
  EXPECT_NE(log.text().find(needle), std::string::npos) << log.text();
}

TEST(client_without_driver, logs_two_connection_failures_and_starts_no_thread) {
  unsetenv("TARNEL_IO_INSTANCE");
  log_capture_t log;
  vl_tarnel_io_client_t client;
  const bool created = client.is_creator();
  EXPECT_TRUE(client.is_ready());
  EXPECT_FALSE(client.is_connected());
  const std::string text = log.text();
  const std::string needle =
      "udcln_connect - cannot connect to socket: /tmp/com.veltrona.tarnel.driver.client_socket, socket_fd: ";
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
    const size_t eol = text.find('\n', at);
    EXPECT_NE(text.substr(at, eol - at).find(", errno: No such file or directory"), std::string::npos);
  }
  EXPECT_EQ(count, 2u);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 2u) << text;
  if (created) ::shm_unlink(vl_tarnel_io_shm_name().c_str());
}

}  // namespace
