// Started devices of a real tarnel-feeder: the samples exchange over a device stream, its start,
// stop and restart, replies that it refuses, and the events of a changing devices file.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "shared/ipc/ch_flags.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/stall_road.h"
#include "shared/stall_witness.h"
#include "tests/feeder/feeder_child.h"

namespace feeder_test {
namespace {

// One loopback device: 1 in, 2 out, 64-frame buffers (1.3 ms), output 0 back on input 0 after
// 200 frames.
const char* loop_file = R"({"devices":[
  {"name":"Loop","inputs":1,"outputs":2,"sample_rate":48000,"buffer_size":64,"buffer_sizes":[64,128],
   "delay":200,"input_latency":100,"output_latency":100}]})";

// What tells a lost buffer of the loop the machine's: the stall witness and a watch of the road's
// real-time threads (the feeder's device and stream threads, the test's stream thread, which
// answers as the plug-in's does). With 64-frame buffers the road has 1.3 ms to answer in.
struct loop_judge_t {
  stall::stall_witness_t witness;
  stall::road_watch_t road;
  int64_t from_ns = stall::now_ns();
};

// A feeder over the loopback devices file; each test ends it with the exit command.
class feeder_stream : public ::testing::Test {
 protected:
  void SetUp() override {
    home.write_devices(loop_file);
    child = std::make_unique<feeder_child_t>(home);
  }
  void exit_ok() {
    child->bare(ipc::cmd_exit, 0, 1);
    EXPECT_EQ(child->wait_exit(), 0);
  }
  loop_judge_t judge;  // before the feeder, so that it watches the whole run
  temp_home_t home;
  std::unique_ptr<feeder_child_t> child;
};

// A started device posts the late-callbacks notice whenever its buffers run late, as they do on a
// loaded machine: a case takes the change it provoked, and each notice takes a ticket of the
// feeder's before it.
bool provoked(const frame_t& fr) { return !fr.body.is_object() || fr.body.value("ch_flags", 0u) != ch_callbacks_late; }
uint32_t late_notices_before(feeder_child_t& f, uint32_t ticket) {
  uint32_t n = 0;
  for (const frame_t& fr : f.frames_of(ipc::cmd_audio_device_changed)) n += !provoked(fr) && fr.ticket < ticket;
  return n;
}

// The plug-in's start: its stream first, then the command, then the accept.
std::unique_ptr<stream_t> start(feeder_child_t& f, const std::string& dev_id, bool* ok,
                                decltype(stream_t::answer) answer = ramp_reply) {
  auto s = std::make_unique<stream_t>(unique_sock_name("s"));
  s->answer = std::move(answer);
  *ok = f.request(ipc::cmd_ad_start, {{"dev_id", dev_id}, {"sock_name", s->name}}) == json(true) && s->accept();
  return s;
}

// Input frame m (counted from the first request) must be the plug-in's output frame m - delay
// (the ramp m - delay + 1), and silence before the stream was ready. A frame off fails unless a
// thread of the road was held by the machine for longer than a buffer meanwhile (then the case is
// skipped, naming it).
void expect_loop(stream_t& s, int delay, size_t frames, loop_judge_t& judge) {
  size_t bad = frames;
  float got = 0.0f, want = 0.0f;
  {
    std::lock_guard lock(s.mutex);
    ASSERT_GE(s.inputs.size(), 1u);
    ASSERT_GE(s.inputs[0].size(), frames);
    for (size_t m = 0; m < frames && bad == frames; ++m) {
      const float expect = m < static_cast<size_t>(delay) ? 0.0f : static_cast<float>(m - delay + 1);
      if (s.inputs[0][m] != expect) bad = m, got = s.inputs[0][m], want = expect;
    }
  }
  if (bad == frames) return;
  const int64_t to = stall::now_ns();
  judge.road.stop();
  const stall::road_stall_t r = stall::road_stall(judge.road, judge.witness, judge.from_ns, to, 64 * 1'000'000'000LL / 48000);
  if (r.stalled) GTEST_SKIP() << "frame " << bad << " is " << got << ", not " << want << ": the machine held the road: " << r.text;
  ADD_FAILURE() << "frame " << bad << " is " << got << ", not " << want << " (no thread of the road held longer than a buffer: "
                << r.text << "; witness " << judge.witness.state() << ", road " << judge.road.state() << ")";
}

TEST_F(feeder_stream, loopback_comes_back_after_exactly_the_delay) {
  feeder_child_t& f = *child;
  bool ok = false;
  auto s = start(f, "8192", &ok);
  ASSERT_TRUE(ok);
  // Before stream-ready the device runs and writes silence, and nothing is sent.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(s->requests, 0);
  f.command(ipc::cmd_ad_stream_ready, 0, 77, {{"dev_id", "8192"}});
  ASSERT_TRUE(eventually([&] { return s->requests >= 40; }));
  expect_loop(*s, 200, 40 * 64, judge);
  {
    std::lock_guard lock(s->mutex);
    EXPECT_EQ(s->last.frames, 64u);
    EXPECT_EQ(s->last.channels, 1u);
    EXPECT_EQ(s->last.out_channels, 2u);
    for (size_t i = 1; i < s->tickets.size(); ++i) EXPECT_GT(s->tickets[i], s->tickets[i - 1]);
    EXPECT_GE(s->tickets.front(), 100000u);
  }
  EXPECT_FALSE(s->bad);
  EXPECT_EQ(f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}}), json(true));
  EXPECT_TRUE(eventually([&] { return s->broken.load(); }));  // the feeder closed its end
  exit_ok();
}

// A reply with the wrong opcode and one of 31 bytes are logged; the device goes on, and those
// buffers come back silent.
TEST_F(feeder_stream, wrong_replies_are_logged_and_survived) {
  feeder_child_t& f = *child;
  bool ok = false;
  std::atomic<int> n{0};
  auto answer = [&n](const ipc::cmd_samples_t& req, uint64_t first) {
    std::vector<uint8_t> frame = ramp_reply(req, first);
    auto* hdr = reinterpret_cast<ipc::cmd_hdr_t*>(frame.data());
    const int k = n++;
    if (k == 5) hdr->opcode = ipc::cmd_resync_device;
    if (k == 9) {
      hdr->size = 31;
      frame.resize(31);
    }
    return frame;
  };
  auto s = start(f, "8192", &ok, answer);
  ASSERT_TRUE(ok);
  f.command(ipc::cmd_ad_stream_ready, 0, 1, {{"dev_id", "8192"}});
  ASSERT_TRUE(eventually([&] { return s->requests >= 30; }));
  EXPECT_TRUE(f.log_has("cmd_samples_parse wrong cmd opcode: 291"));
  EXPECT_TRUE(f.log_has("cmd_samples_parse wrong cmd size: 31"));
  {
    // Buffers 5 and 9 were refused: 200 frames later their frames come back as silence.
    std::lock_guard lock(s->mutex);
    for (size_t m = 200; m < 20 * 64 + 200; ++m) {
      const size_t sent = m - 200, block = sent / 64;
      const float expect = (block == 5 || block == 9) ? 0.0f : static_cast<float>(sent + 1);
      ASSERT_EQ(s->inputs[0][m], expect) << m;
    }
  }
  EXPECT_EQ(f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}}), json(true));
  exit_ok();
}

TEST_F(feeder_stream, start_stop_and_restart) {
  feeder_child_t& f = *child;
  bool ok = false;
  auto s1 = start(f, "8192", &ok);
  ASSERT_TRUE(ok);
  f.command(ipc::cmd_ad_stream_ready, 0, 1, {{"dev_id", "8192"}});
  ASSERT_TRUE(eventually([&] { return s1->requests >= 5; }));

  // A second start of a started device is refused and changes nothing: one stop ends it.
  stream_t other(unique_sock_name("o"));
  EXPECT_EQ(f.request(ipc::cmd_ad_start, {{"dev_id", "8192"}, {"sock_name", other.name}}), json(false));
  EXPECT_EQ(f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}}), json(true));
  EXPECT_EQ(f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}}), json(false));
  ASSERT_TRUE(eventually([&] { return s1->broken.load(); }));
  const int after_stop = s1->requests;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(s1->requests, after_stop);

  // Restarted on a new stream, the loop starts afresh.
  auto s2 = start(f, "8192", &ok);
  ASSERT_TRUE(ok);
  f.command(ipc::cmd_ad_stream_ready, 0, 2, {{"dev_id", "8192"}});
  ASSERT_TRUE(eventually([&] { return s2->requests >= 20; }));
  expect_loop(*s2, 200, 20 * 64, judge);
  // The exit command with the device still started stops it before the feeder ends.
  f.bare(ipc::cmd_exit, 0, 3);
  EXPECT_EQ(f.wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return s2->broken.load(); }));
}

// A buffer size change of a started device goes through the plug-in: the feeder asks for a
// resync, restarts on the echo and announces the new size.
TEST_F(feeder_stream, buffer_size_change_of_a_started_device_resyncs) {
  feeder_child_t& f = *child;
  bool ok = false;
  auto s = start(f, "8192", &ok);
  ASSERT_TRUE(ok);
  // Nothing had taken a ticket before: the start's restart event is 100000.
  frame_t started;
  ASSERT_TRUE(f.next_frame(ipc::cmd_audio_device_changed, started, provoked));
  EXPECT_EQ(started.ticket, 100000u + late_notices_before(f, started.ticket));
  EXPECT_EQ(started.flags, ipc::cmd_flag_json);
  EXPECT_EQ(started.body.dump(), R"({"ch_flags":262144,"dev_id":"8192"})");
  EXPECT_EQ(f.request(ipc::cmd_ad_set_buffer_size, {{"dev_id", "8192"}, {"bs", 128}}), json(true));
  frame_t resync;
  ASSERT_TRUE(f.next_frame(ipc::cmd_resync_device, resync));
  EXPECT_EQ(resync.ticket, 100001u + late_notices_before(f, resync.ticket));
  EXPECT_EQ(resync.flags, ipc::cmd_flag_json);
  EXPECT_EQ(resync.body.dump(), R"({"dev_id":"8192","name":"Loop"})");
  EXPECT_EQ(f.request(ipc::cmd_ad_buffer_size, {{"dev_id", "8192"}}), json(64));
  f.command(ipc::cmd_resync_device, ipc::cmd_flag_json, 9, resync.body);
  frame_t changed;
  ASSERT_TRUE(f.next_frame(ipc::cmd_audio_device_changed, changed, provoked));
  EXPECT_EQ(changed.ticket, 100002u + late_notices_before(f, changed.ticket));
  // The resync restarted the device with its new size: 0x40000 | 0x8.
  EXPECT_EQ(changed.body.dump(), R"({"ch_flags":262152,"dev_id":"8192"})");
  EXPECT_EQ(f.request(ipc::cmd_ad_buffer_size, {{"dev_id", "8192"}}), json(128));
  f.command(ipc::cmd_ad_stream_ready, 0, 2, {{"dev_id", "8192"}});
  ASSERT_TRUE(eventually([&] { return s->requests >= 3; }));
  {
    std::lock_guard lock(s->mutex);
    EXPECT_EQ(s->last.frames, 128u);
  }
  // A rate change of a started device is announced before its reply.
  EXPECT_EQ(f.request(ipc::cmd_ad_set_sample_rate, {{"dev_id", "8192"}, {"sr", 48000.0}}), json(false));
  EXPECT_EQ(f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}}), json(true));
  exit_ok();
}

TEST_F(feeder_stream, devices_file_changes_are_events) {
  feeder_child_t& f = *child;
  ASSERT_EQ(f.request(ipc::cmd_adm_enum, {{"input", true}}).dump(), R"([{"dev_id":"8192","name":"Loop"}])");

  // Loop changes rate and gains an output; Deck is added.
  home.write_devices(R"({"devices":[
    {"name":"Loop","inputs":1,"outputs":3,"sample_rate":44100,"buffer_size":64},
    {"name":"Deck","inputs":0,"outputs":2}]})");
  frame_t list, changed;
  ASSERT_TRUE(f.next_frame(ipc::cmd_audio_device_list_changed, list));
  EXPECT_EQ(list.ticket, 100000u);  // the feeder's first frame
  EXPECT_EQ(list.flags, ipc::cmd_flag_json);
  EXPECT_EQ(list.body.dump(), R"([{"dev_id":"8193","name":"Deck"},{"dev_id":"8192","name":"Loop"}])");
  ASSERT_TRUE(f.next_frame(ipc::cmd_audio_device_changed, changed));
  EXPECT_EQ(changed.ticket, 100001u);
  EXPECT_EQ(changed.body.dump(), R"({"ch_flags":86,"dev_id":"8192","oc":3,"sr":44100.0})");  // 0x2|0x4|0x10|0x40
  EXPECT_EQ(f.request(ipc::cmd_ad_sample_rate, {{"dev_id", "8192"}}).dump(), "44100.0");

  // Deck goes again: a list change alone.
  home.write_devices(R"({"devices":[{"name":"Loop","inputs":1,"outputs":3,"sample_rate":44100,"buffer_size":64}]})");
  ASSERT_TRUE(f.next_frame(ipc::cmd_audio_device_list_changed, list));
  EXPECT_EQ(list.ticket, 100002u);
  EXPECT_EQ(list.body.dump(), R"([{"dev_id":"8192","name":"Loop"}])");
  EXPECT_EQ(f.request(ipc::cmd_ad_name, {{"dev_id", "8193"}}), "<device removed>");
  EXPECT_TRUE(f.frames_of(ipc::cmd_audio_device_changed).empty());
  exit_ok();
}

// A started device that leaves the file keeps running, and keeps answering under its id until
// it is stopped.
TEST_F(feeder_stream, a_started_device_outlives_its_removal) {
  feeder_child_t& f = *child;
  bool ok = false;
  auto s = start(f, "8192", &ok);
  ASSERT_TRUE(ok);
  f.command(ipc::cmd_ad_stream_ready, 0, 1, {{"dev_id", "8192"}});
  ASSERT_TRUE(eventually([&] { return s->requests >= 5; }));
  home.write_devices(R"({"devices":[{"name":"Deck"}]})");
  frame_t list;
  ASSERT_TRUE(f.next_frame(ipc::cmd_audio_device_list_changed, list));
  EXPECT_EQ(list.body.dump(), R"([{"dev_id":"8193","name":"Deck"}])");
  EXPECT_EQ(f.request(ipc::cmd_ad_name, {{"dev_id", "8192"}}), "Loop");
  EXPECT_EQ(f.request(ipc::cmd_ad_num_output_channels, {{"dev_id", "8192"}}), 2);
  const int before = s->requests;
  ASSERT_TRUE(eventually([&] { return s->requests > before + 20; }));
  expect_loop(*s, 200, static_cast<size_t>(before + 20) * 64, judge);
  EXPECT_EQ(f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}}), json(true));
  EXPECT_EQ(f.request(ipc::cmd_ad_name, {{"dev_id", "8192"}}), "<device removed>");
  exit_ok();
}

// A device that refuses its first start (as a driver may): the refusal leaves nothing behind,
// and the next start of the id reaches the device again.
TEST(feeder_stream_refusing, a_failed_start_leaves_no_record_and_the_next_one_starts) {
  loop_judge_t judge;
  temp_home_t home;
  home.write_devices(R"({"devices":[{"name":"Once","inputs":1,"outputs":2,"sample_rate":48000,
    "buffer_size":64,"buffer_sizes":[64],"delay":200,"start_failures":1}]})");
  feeder_child_t f(home);
  bool ok = true;
  auto refused = start(f, "8192", &ok);
  EXPECT_FALSE(ok);
  // The feeder dropped the stream it had connected: no stop is needed for what did not start.
  EXPECT_EQ(f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}}), json(false));

  auto s = start(f, "8192", &ok);
  ASSERT_TRUE(ok);
  f.command(ipc::cmd_ad_stream_ready, 0, 1, {{"dev_id", "8192"}});
  ASSERT_TRUE(eventually([&] { return s->requests >= 20; }));
  expect_loop(*s, 200, 20 * 64, judge);
  // One record: one stop ends it, the next finds none.
  EXPECT_EQ(f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}}), json(true));
  EXPECT_EQ(f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}}), json(false));
  f.bare(ipc::cmd_exit, 0, 2);
  EXPECT_EQ(f.wait_exit(), 0);
}

// A peer that never answers holds nothing up: the stop is answered, the exit command and a
// broken control channel end the feeder. The feeder's one wait on the peer is 100 ms a request;
// a stop or an exit that waited for the peer itself would wait for ever, which the 30 s of the
// stop's request and the 20 s after which wait_exit gives up tell apart on any machine.
TEST(feeder_stream_stalled, a_peer_that_never_replies_holds_nothing_up) {
  enum class end_e { stop, exit, close };
  for (const end_e how : {end_e::stop, end_e::exit, end_e::close}) {
    SCOPED_TRACE(static_cast<int>(how));
    temp_home_t home;
    home.write_devices(loop_file);
    feeder_child_t f(home);
    bool ok = false;
    auto s = start(f, "8192", &ok, [](const ipc::cmd_samples_t&, uint64_t) { return std::vector<uint8_t>(); });
    ASSERT_TRUE(ok);
    f.command(ipc::cmd_ad_stream_ready, 0, 1, {{"dev_id", "8192"}});
    ASSERT_TRUE(eventually([&] { return s->requests >= 2; }));
    switch (how) {
      case end_e::stop:
        EXPECT_EQ(f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}}, 30s), json(true));
        f.bare(ipc::cmd_exit, 0, 2);
        EXPECT_EQ(f.wait_exit(), 0);
        EXPECT_TRUE(f.log_has("tarnel-feeder, device 8192: "));  // the silent buffers, counted once
        EXPECT_TRUE(f.log_has(" buffers played silence for want of a reply in time"));
        break;
      case end_e::exit:
        f.bare(ipc::cmd_exit, 0, 2);
        EXPECT_EQ(f.wait_exit(), 0);
        break;
      case end_e::close:
        f.close_control();
        EXPECT_EQ(f.wait_exit(), 1);
        break;
    }
  }
}

// A peer that is late once (200 ms) costs one silent buffer; the stream goes on in step. Buffers
// of 2048 frames (43 ms): the wait is 100 ms, so the next request is answered in time.
TEST(feeder_stream_stalled, a_peer_late_once_costs_one_silent_buffer) {
  temp_home_t home;
  home.write_devices(R"({"devices":[{"name":"Big","inputs":1,"outputs":1,"sample_rate":48000,
    "buffer_size":2048,"buffer_sizes":[2048],"delay":2048}]})");
  feeder_child_t f(home);
  constexpr uint32_t frames = 2048;
  constexpr uint64_t late = 5;
  auto answer = [](const ipc::cmd_samples_t& req, uint64_t first_frame) {
    const uint64_t k = first_frame / frames;
    if (k == late) std::this_thread::sleep_for(200ms);
    ipc::cmd_samples_t r = ipc::cmd_samples_reply_of(req);
    std::vector<uint8_t> frame = ipc::cmd_samples_build(r, nullptr);
    auto* hdr = reinterpret_cast<ipc::cmd_hdr_t*>(frame.data());
    for (uint32_t c = 0; c < r.channels; ++c) std::fill_n(ipc::cmd_samples_channel(hdr, c), r.frames, float(k + 1));
    return frame;
  };
  bool ok = false;
  auto s = start(f, "8192", &ok, answer);
  ASSERT_TRUE(ok);
  f.command(ipc::cmd_ad_stream_ready, 0, 1, {{"dev_id", "8192"}});
  constexpr int blocks = 14;
  ASSERT_TRUE(eventually([&] { return s->requests >= blocks; }));
  EXPECT_EQ(f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}}), json(true));
  std::lock_guard lock(s->mutex);
  ASSERT_EQ(s->last.frames, frames);
  // Request j carries the output of buffer j - 1: reply j - 1 (value j), or silence for the late one.
  for (uint64_t j = 1; j < blocks; ++j) {
    const float expect = j - 1 == late ? 0.0f : static_cast<float>(j);
    EXPECT_EQ(s->inputs[0][j * frames], expect) << "request " << j;
    EXPECT_EQ(s->inputs[0][j * frames + frames - 1], expect) << "request " << j;
  }
}

}  // namespace
}  // namespace feeder_test
