// Tarnel IO carrying audio through the test audio server: the fades from loading, start and stop,
// oversized steps, notifications to clients of the driver's socket, broken and stalled clients.
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "shared/ipc/unix_domain_connection.h"
#include "shared/stall_witness.h"
#include "stand-in/as_api/standin_hooks.h"
#include "stand-in/audio_server/as_io.h"
#include "tests/driver/shared/driver_test_util.h"
#include "tests/driver/shared/io_test_util.h"

using namespace drvtest;
using namespace iotest;

namespace {
as_harness_t& H() { return drvtest::loaded_module(); }

// The test's own view of the device's shared memory.
vl_tarnel_io_data_t& view() {
  static vl_tarnel_io_data_t* v = new vl_tarnel_io_data_t;
  return *v;
}

uint64_t g_notifications = 0;  // notifications the module has sent so far (one ticket each)
void step_pair(as_harness_t& h, uint64_t st, uint32_t n, float* in, float* out) {
  ASSERT_EQ(read_input(h, st, n, in), 0);
  ASSERT_EQ(write_mix(h, st, n, out), 0);
  g_notifications += 2;
}

uint64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void let_accept() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// A pair of steps, then a pause as between IO cycles: a client's socket queues ten cycles of
// notifications, so cycles run back to back would outrun a reader that is late.
constexpr auto pace = std::chrono::milliseconds(5);
// What a reader may fall behind before its socket is full: ten paced cycles.
constexpr double slack_ms = 10.0 * double(pace.count());
void paced_step_pair(as_harness_t& h, uint64_t st, uint32_t n, float* in, float* out) {
  step_pair(h, st, n, in, out);
  std::this_thread::sleep_for(pace);
}

std::vector<uint32_t> tickets_of(const std::vector<std::string>& lines, uint32_t* bad = nullptr) {
  std::vector<uint32_t> t;
  uint32_t prev_op = 0;
  for (auto& l : lines) {
    unsigned op, ticket, size, flags;
    if (std::sscanf(l.c_str(), "%u %u %u %u", &op, &ticket, &size, &flags) != 4) continue;
    if (bad && (size != 12 || flags != 0 || (op != 0x2001 && op != 0x2002) || op == prev_op)) ++*bad;
    prev_op = op;
    t.push_back(ticket);
  }
  return t;
}

uint32_t last_ticket(const client_t& c) {
  const auto t = tickets_of(c.lines());
  return t.empty() ? ~0u : t.back();
}

// The newest ticket once every client hears each notification: paced cycles, each followed by a
// pause, until all the clients' logs end at the ticket of the cycle just run, twice in a row. A
// client process that starts reading late finds its socket full and misses what followed, as the
// driver never waits for a client; from the returned ticket on, a client that reads misses nothing.
uint32_t caught_up(as_harness_t& h, std::vector<const client_t*> const& cs, uint64_t& k) {
  std::vector<float> in(1024), out(1024);
  uint32_t prev = ~0u;
  for (int i = 0; i < 500; ++i, ++k) {
    paced_step_pair(h, k * 512, 512, in.data(), out.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t t = last_ticket(*cs.front());
    for (auto* c : cs)
      if (last_ticket(*c) != t) t = ~0u;
    if (t != ~0u && prev != ~0u && t == prev + 2) return t;
    prev = t;
  }
  return ~0u;
}

// The tickets after `from`.
std::vector<uint32_t> after(const std::vector<uint32_t>& t, uint32_t from) {
  std::vector<uint32_t> r;
  for (uint32_t x : t)
    if (x > from) r.push_back(x);
  return r;
}

// Whether `t` starts at `first` and its tickets follow one another.
::testing::AssertionResult consecutive_from(const std::vector<uint32_t>& t, uint32_t first) {
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] != first + i)
      return ::testing::AssertionFailure() << "ticket " << t[i] << " at " << i << " where " << first + i << " was due";
  return ::testing::AssertionSuccess();
}

// A reader that missed notifications was late by more than its socket's slack: only a stop of the
// machine that the witness saw so long excuses it.
#define SKIP_IF_READER_STALLED(ok, witness, from_ns)                                                          \
  do {                                                                                                        \
    if (!(ok)) {                                                                                              \
      const stall::gap_t g_ = (witness).longest((from_ns), stall::now_ns());                                   \
      if ((witness).active() && g_.cpu >= 0 && g_.ms() >= slack_ms)                                           \
        GTEST_SKIP() << "a reader missed notifications while CPU " << g_.cpu << " stopped " << g_.ms() << " ms (" \
                     << (witness).state() << ")";                                                             \
    }                                                                                                         \
  } while (0)
}  // namespace

TEST(TarnelIoIo, FadesInFromLoading) {
  auto& h = H();
  ASSERT_TRUE(view().is_ready());
  auto* s = view().shm();
  const uint32_t n = 512;
  std::vector<float> out(n * 2), in(n * 2), x(4 * n);
  for (uint32_t f = 0; f < 4 * n; ++f) x[f] = float(0.5 * std::sin(2 * M_PI * 1000.0 * f / 44100.0));
  // A client added a block of ones ahead of the first reads.
  for (uint32_t i = 0; i < 4 * n; ++i) s->in_rings[0][i] = s->in_rings[1][i] = 1.f;
  std::vector<float> got_in;
  for (uint32_t k = 0; k < 4; ++k) {
    for (uint32_t f = 0; f < n; ++f) out[2 * f] = out[2 * f + 1] = x[k * n + f];
    step_pair(h, uint64_t(k) * n, n, in.data(), out.data());
    for (uint32_t f = 0; f < n; ++f) got_in.push_back(in[2 * f]);
  }
  for (uint32_t f = 0; f < 4 * n; ++f) {
    const float want = f <= 1321 ? x[f] * float(f) / 1322.f : x[f];
    ASSERT_NEAR(s->out_rings[0][f], want, 1e-6) << f;
    ASSERT_NEAR(got_in[f], f <= 1321 ? float(f) / 1322.f : 1.f, 1e-6) << f;
  }
}

TEST(TarnelIoIo, MuteRampsOutAndBack) {
  auto& h = H();
  auto* s = view().shm();
  const uint32_t n = 512;
  std::vector<float> in(n * 2), out(n * 2);
  uint64_t st = 8 * n;
  auto play = [&](uint32_t cycles, std::vector<float>& left) {
    for (uint32_t k = 0; k < cycles; ++k, st += n) {
      std::fill(out.begin(), out.end(), 1.f);
      step_pair(h, st, n, in.data(), out.data());
      for (uint32_t f = 0; f < n; ++f) left.push_back(s->out_rings[0][(st + f) & vl_tarnel_io_ring_mask]);
    }
  };
  std::vector<float> a;
  play(1, a);
  for (float v : a) ASSERT_EQ(v, 1.f);
  ASSERT_EQ(set<UInt32>(h, 9, kAudioBooleanControlPropertyValue, 1), 0);
  std::vector<float> down;
  play(4, down);
  for (uint32_t f = 0; f < 1322; ++f) ASSERT_NEAR(down[f], 1.f - float(f) / 1322.f, 1e-5) << f;
  for (uint32_t f = 1322; f < down.size(); ++f) ASSERT_EQ(down[f], 0.f) << f;
  ASSERT_EQ(set<UInt32>(h, 9, kAudioBooleanControlPropertyValue, 0), 0);
  std::vector<float> up;
  play(4, up);
  for (uint32_t f = 0; f < 1322; ++f) ASSERT_NEAR(up[f], float(f) / 1322.f, 1e-5) << f;
  for (uint32_t f = 1322; f < up.size(); ++f) ASSERT_EQ(up[f], 1.f) << f;
  tq_drain();
}

TEST(TarnelIoIo, StartStopAndIoEntries) {
  auto& h = H();
  auto* d = h.drv();
  auto* s = view().shm();
  const uint64_t before = mono_ns();
  ASSERT_EQ(d->StartIO(h.ref(), 3, 1), 0);
  const uint64_t after = mono_ns();
  EXPECT_EQ(get_u32(h, 3, kAudioDevicePropertyDeviceIsRunning), 1u);
  std::vector<float> in(1024), out(1024);
  step_pair(h, 0, 512, in.data(), out.data());
  const double start = s->start_time;
  EXPECT_GE(start, double(before) / 1e9);
  EXPECT_LE(start, double(after) / 1e9);
  EXPECT_EQ(s->sample_rate, 44100.f);
  ASSERT_EQ(d->StartIO(h.ref(), 3, 2), 0);
  step_pair(h, 512, 512, in.data(), out.data());
  EXPECT_EQ(s->start_time, start);
  ASSERT_EQ(d->StopIO(h.ref(), 3, 2), 0);
  EXPECT_EQ(get_u32(h, 3, kAudioDevicePropertyDeviceIsRunning), 1u);
  ASSERT_EQ(d->StopIO(h.ref(), 3, 1), 0);
  EXPECT_EQ(get_u32(h, 3, kAudioDevicePropertyDeviceIsRunning), 0u);
  EXPECT_EQ(d->StopIO(h.ref(), 3, 1), kAudioHardwareIllegalOperationError);
  // The refused stop did not count: one start and one stop balance again.
  ASSERT_EQ(d->StartIO(h.ref(), 3, 1), 0);
  ASSERT_EQ(d->StopIO(h.ref(), 3, 1), 0);
  EXPECT_EQ(get_u32(h, 3, kAudioDevicePropertyDeviceIsRunning), 0u);

  const struct {
    uint32_t op;
    Boolean will, in_place;
  } rows[] = {{kAudioServerPlugInIOOperationReadInput, 1, 1},
              {kAudioServerPlugInIOOperationWriteMix, 1, 1},
              {kAudioServerPlugInIOOperationProcessOutput, 0, 1}};
  for (const auto& r : rows) {
    Boolean w = 9, ip = 9;
    EXPECT_EQ(d->WillDoIOOperation(h.ref(), 3, 1, r.op, &w, &ip), 0);
    EXPECT_EQ(w, r.will);
    EXPECT_EQ(ip, r.in_place);
  }
  syslog_clear();
  AudioServerPlugInIOCycleInfo info{};
  EXPECT_EQ(d->DoIOOperation(h.ref(), 3, 3, 1, kAudioServerPlugInIOOperationReadInput, 512, &info, in.data(), nullptr),
            kAudioHardwareBadObjectError);
  EXPECT_EQ(syslog_lines(), std::vector<std::string>{"vl_tarnel_io vl_driver_t::do_io_operation - bad stream ID"});
}

TEST(TarnelIoIo, OversizedStepsStayInTheRings) {
  auto& h = H();
  auto* s = view().shm();
  const uint32_t n = 20000;
  std::vector<float> in(size_t(n) * 2, 7.f), out(size_t(n) * 2, 0.25f);
  const uint8_t magic_before = reinterpret_cast<uint8_t*>(s)[0x40070];
  step_pair(h, 0, n, in.data(), out.data());
  for (uint32_t f = 16384; f < n; ++f) ASSERT_EQ(in[2 * f], 0.f) << f;
  EXPECT_EQ(s->out_frames, 16384u);
  EXPECT_EQ(s->in_frames, 16384u);
  EXPECT_EQ(s->out_channels, 2u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(s)[0x40070], magic_before);
  EXPECT_EQ(pthread_mutex_trylock(&s->mutex), 0);
  pthread_mutex_unlock(&s->mutex);
}

TEST(TarnelIoIo, NotificationsReachEveryClientWithConsecutiveTickets) {
  auto& h = H();
  std::vector<float> in(1024), out(1024);
  step_pair(h, 0, 512, in.data(), out.data());  // no client: IO runs, nothing to anyone
  stall::stall_witness_t witness;
  client_t a, b;
  ASSERT_TRUE(start_client(a, {"--frames", "300", "--seconds", "20"}, ::testing::TempDir() + "notify_a.log"));
  ASSERT_TRUE(start_client(b, {"--frames", "300", "--seconds", "20"}, ::testing::TempDir() + "notify_b.log"));
  let_accept();
  uint64_t k = 1;
  const uint32_t from = caught_up(h, {&a, &b}, k);
  ASSERT_NE(from, ~0u) << "the clients never read what was queued for them";
  const uint64_t judged = g_notifications;
  const int64_t from_ns = stall::now_ns();
  for (; k < 4000 && !(a.exited() && b.exited()); ++k) paced_step_pair(h, k * 512, 512, in.data(), out.data());
  a.finish();
  b.finish();
  uint32_t bad = 0;
  const auto ta = after(tickets_of(a.lines(), &bad), from);
  const auto tb = after(tickets_of(b.lines(), &bad), from);
  EXPECT_EQ(bad, 0u);
  const auto ok = consecutive_from(ta, from + 1);
  SKIP_IF_READER_STALLED(ok && ta == tb, witness, from_ns);
  ASSERT_GE(ta.size(), 200u);
  EXPECT_EQ(ta, tb);
  ASSERT_TRUE(ok);
  EXPECT_EQ((ta.front() - uint32_t(judged)) % 2, 0u);  // every cycle drew its two tickets
  // 0x2001 after ReadInput comes first in a cycle.
  for (const auto& l : a.lines())
    if (l.find(" " + std::to_string(from + 1) + " ") != std::string::npos) EXPECT_EQ(l.substr(0, 4), "8193") << l;
}

TEST(TarnelIoIo, AKilledClientLeavesTheOthersWhole) {
  auto& h = H();
  stall::stall_witness_t witness;
  client_t a, b;
  ASSERT_TRUE(start_client(a, {"--seconds", "20"}, ::testing::TempDir() + "kill_a.log"));
  ASSERT_TRUE(start_client(b, {"--frames", "500", "--seconds", "20"}, ::testing::TempDir() + "kill_b.log"));
  let_accept();
  uint64_t k = 0;
  const uint32_t from = caught_up(h, {&a, &b}, k);
  ASSERT_NE(from, ~0u) << "the clients never read what was queued for them";
  const int64_t from_ns = stall::now_ns();
  std::vector<float> in(1024), out(1024);
  for (uint64_t j = 0; j < 2000 && (j < 200 || !b.exited()); ++j, ++k) {
    if (j == 50) a.kill_now();
    paced_step_pair(h, k * 512, 512, in.data(), out.data());
    if (j == 50) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  b.finish();
  const auto tb = after(tickets_of(b.lines()), from);
  const auto ok = consecutive_from(tb, from + 1);
  SKIP_IF_READER_STALLED(ok, witness, from_ns);
  ASSERT_GE(tb.size(), 400u);
  EXPECT_TRUE(ok);
}

TEST(TarnelIoIo, AStalledClientNeverStallsIo) {
  auto& h = H();
  stall::stall_witness_t witness;
  client_t stalled, reader;
  ASSERT_TRUE(start_client(stalled, {"--never-read", "--seconds", "20"}));
  ASSERT_TRUE(start_client(reader, {"--seconds", "20"}, ::testing::TempDir() + "stall_reader.log"));
  let_accept();
  uint64_t k = 0;
  const uint32_t from = caught_up(h, {&reader}, k);
  ASSERT_NE(from, ~0u) << "the reader never read what was queued for it";
  const int64_t from_ns = stall::now_ns();
  as_io_t io(h);
  ASSERT_TRUE(io.start(as_io_t::options_t{}));
  std::this_thread::sleep_for(std::chrono::seconds(4));
  io.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader takes what is queued
  reader.kill_now();  // its log is written line by line
  const auto s = io.stats();
  EXPECT_GT(s.io_cycles, 300u);
  // A slow cycle on a busy machine is the scheduler's; a cycle that waited is ours.
  EXPECT_EQ(s.blocked_cycles, 0u) << "preempted cycles " << s.preempted_cycles << ", max " << s.max_io_us << " us";
  EXPECT_EQ(s.do_io_failures, 0u);
  EXPECT_EQ(s.zts_backwards, 0u);
  stalled.kill_now();
  const auto t = after(tickets_of(reader.lines()), from);
  const auto ok = consecutive_from(t, from + 1);
  SKIP_IF_READER_STALLED(ok, witness, from_ns);
  ASSERT_GT(t.size(), 600u);
  EXPECT_TRUE(ok);
}

// 300 connections that never read: the driver keeps 64, closes the rest at once with one log
// line, and the IO thread never waits on any of them.
TEST(TarnelIoIo, ConnectionsBeyondTheBoundAreClosedAndIdleOnesCostNoWait) {
  auto& h = H();
  syslog_clear();
  std::vector<ipc::udcon_ptr_t> idle;
  for (int i = 0; i < 300; ++i)
    if (auto c = ipc::udcln_connect(vl_tarnel_io_socket_name())) idle.push_back(c);
  ASSERT_EQ(idle.size(), 300u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto closed = [&] {
    size_t n = 0;
    for (auto& c : idle) {
      char b;
      n += ::recv(c->fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    return n;
  };
  EXPECT_GE(closed(), 300u - 64u);  // a client of an earlier case may still be on its way out
  size_t full = 0;
  for (auto& l : syslog_lines()) full += l.find("further connections are closed") != std::string::npos;
  EXPECT_EQ(full, 1u);
  as_io_t io(h);
  ASSERT_TRUE(io.start(as_io_t::options_t{}));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  io.stop();
  const auto s = io.stats();
  EXPECT_GT(s.io_cycles, 100u);
  EXPECT_EQ(s.blocked_cycles, 0u) << "preempted cycles " << s.preempted_cycles;
  idle.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the driver removes them
}

TEST(TarnelIoConcurrency, IoWalkAndClientsComingAndGoing) {
  auto& h = H();
  as_io_t io(h);
  ASSERT_TRUE(io.start(as_io_t::options_t{}));
  std::atomic<bool> done{false};
  std::thread walker([&] {
    while (!done.load()) {
      std::ostringstream out;
      h.walk(out);
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    client_t c;
    ASSERT_TRUE(start_client(c, {"--seconds", "0.1"}));
    c.finish();
  }
  done = true;
  walker.join();
  io.stop();
  EXPECT_EQ(io.stats().do_io_failures, 0u);
}
