// The real tarnel-feeder.exe over the test ASIO driver, end to end: the plug-in's side starts a
// loopback device, serves its stream and answers every samples request; the driver's stepped
// clock makes one buffer per step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "feeder/asio/asio.h"
#include "shared/ipc/cmd_hdr.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_opcode.h"
#include "tests/feeder/asio/asio_feeder_peer.h"
#include "tests/feeder/asio/asio_test_config.h"

using namespace asio_test;

namespace {

std::string dev_id_of(feeder_peer_t& peer, const std::string& name) {
  for (const auto& d : peer.request(ipc::cmd_adm_enum, ipc::json{{"input", false}}))
    if (d.at("name") == name) return d.at("dev_id").get<std::string>();
  // An empty id when no listed device has the name.
  return {};
}

// Makes one buffer and waits for its request.
bool step_one(driver_stats_t& stats, device_stream_t& stream) {
  // Counted before the step, so a fast request can't be missed. The stream stores a request after
  // replying to it, so a true result also means the reply was sent and the reply function may be
  // changed.
  const size_t n = stream.requests().size();
  stats.step();
  return stream.wait_requests(n + 1);
}

// The largest difference between request n's inputs and reply n - 1's ramp, over requests 1..
float largest_error(const std::vector<request_t>& reqs, uint32_t reply_channels) {
  // Request 0 has no reply before it and is left out. The driver's loop delay of 480 frames equals
  // one buffer, so reply n - 1 comes back as the inputs of request n. Channels the reply didn't
  // carry must be silent.
  float worst = 0;
  for (size_t n = 1; n < reqs.size(); ++n)
    for (uint32_t c = 0; c < reqs[n].channels; ++c)
      for (uint32_t k = 0; k < reqs[n].frames; ++k) {
        const float want = c < reply_channels ? device_stream_t::ramp(n - 1, reqs[n].frames, k, c) : 0.0f;
        worst = std::max(worst, std::fabs(reqs[n].inputs[c][k] - want));
      }
  return worst;
}

class feeder_asio_e2e : public testing::Test {
 protected:
  // Cleared before the test too, since drivers left by an interrupted run would be listed along
  // with the test's own.
  void SetUp() override { clear_registry(); }
  void TearDown() override { clear_registry(); }
};

}  // namespace

TEST_F(feeder_asio_e2e, loopback_stream_carries_requests_and_replies) {
  const std::wstring key = unique_key("loop");
  const std::string name = utf8(key);
  // Registered before the feeder starts, so the first enumeration finds the driver.
  register_driver(key, test_asio_clsid_text(0), nullptr, loopback_config(name).dump());
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = dev_id_of(peer, name);
  ASSERT_EQ(id, "8192");
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  EXPECT_EQ(stats->time_info, 1);

  // Before the stream is ready: silence to the driver, no request.
  stats.step(3);
  // A step only releases the semaphore and the driver runs in its own time, so the counters are
  // read after the switches have happened.
  ASSERT_TRUE(stats.wait_switches(3));
  EXPECT_EQ(stats->first_input, 0.0f);
  EXPECT_EQ(stats->last_input, 0.0f);
  EXPECT_TRUE(stream.requests().empty());

  // This command brings no answer. The request after it does, and its answer shows that the feeder
  // got past the ready command.
  stream.stream_ready(id);
  (void)peer.request(ipc::cmd_ad_name, ipc::json{{"dev_id", id}});  // the ready command ran
  std::vector<double> system_times;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(step_one(stats, stream)) << i;
    // The stepped clock makes no further buffer until the next step, so this time still belongs to
    // the request just received.
    system_times.push_back(double(stats->last_system_time_ns));
  }
  const auto reqs = stream.requests();
  ASSERT_EQ(reqs.size(), 12u);
  for (size_t n = 0; n < reqs.size(); ++n) {
    EXPECT_EQ(reqs[n].flags, ipc::cmd_flag_sync);
    EXPECT_EQ(reqs[n].frames, 480u);
    EXPECT_EQ(reqs[n].channels, 2u);
    EXPECT_EQ(reqs[n].out_channels, 2u);
    // Compared for equality: the request carries the driver's system time in nanoseconds as a
    // double.
    EXPECT_EQ(reqs[n].sample_time, system_times[n]) << n;
    if (n > 0) {
      EXPECT_EQ(reqs[n].ticket, reqs[n - 1].ticket + 1);
    }
  }
  // The feeder's first frame of all carried the first ticket.
  uint32_t first = reqs.front().ticket;
  // Events take tickets from the same sequence, so the smallest of both lists is the first one
  // used.
  for (const auto& e : peer.events()) first = std::min(first, e.ticket);
  EXPECT_EQ(first, 100000u);
  // No tolerance is needed, as the ramp's values are exact in a float.
  EXPECT_EQ(largest_error(reqs, 2), 0.0f);

  // A second start of the started id is refused and changes nothing.
  device_stream_t second(peer);
  // This stream opens its own server under a new name, so the refusal comes from the feeder. The
  // driver's start count of 1 shows that the running device wasn't touched.
  EXPECT_FALSE(second.start(id));
  EXPECT_EQ(stats->starts, 1);
  EXPECT_TRUE(stream.stop(id));
  EXPECT_EQ(stats->stops, 1);
  EXPECT_EQ(stats->dispose_buffers, 1);
  EXPECT_EQ(peer.exit_feeder(), 0u);
}

TEST_F(feeder_asio_e2e, sample_types_come_back_quantised) {
  struct row_t {
    const char* name;
    int32_t type;
    // One step of the integer format, for example 2^-15 for 16 bits. Float formats must return the
    // ramp unchanged.
    float largest;
  };
  const row_t rows[] = {
      {"Float32LSB", ASIOSTFloat32LSB, 0},          {"Float32MSB", ASIOSTFloat32MSB, 0},
      {"Float64LSB", ASIOSTFloat64LSB, 0},          {"Int32LSB", ASIOSTInt32LSB, std::ldexp(1.0f, -31)},
      {"Int24LSB", ASIOSTInt24LSB, std::ldexp(1.0f, -23)}, {"Int32LSB24", ASIOSTInt32LSB24, std::ldexp(1.0f, -23)},
      {"Int16LSB", ASIOSTInt16LSB, std::ldexp(1.0f, -15)},
  };
  std::vector<std::wstring> keys;
  for (size_t i = 0; i < std::size(rows); ++i) {
    keys.push_back(unique_key(rows[i].name));
    // Each row takes its own class, because two keys sharing a CLSID would share one registry
    // entry.
    register_driver(keys[i], test_asio_clsid_text(int(i)), nullptr,
                    with(loopback_config(utf8(keys[i])), ipc::json{{"types", rows[i].type}}));
  }
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    driver_stats_t stats(keys[i]);
    const std::string id = dev_id_of(peer, utf8(keys[i]));
    device_stream_t stream(peer);
    ASSERT_TRUE(stream.start(id));
    stream.stream_ready(id);
    (void)peer.request(ipc::cmd_ad_name, ipc::json{{"dev_id", id}});
    // Four steps give three comparisons, since the first request is only answered.
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(step_one(stats, stream));
    EXPECT_LE(largest_error(stream.requests(), 2), rows[i].largest);
    EXPECT_TRUE(stream.stop(id));
  }
  // Int16MSB: the eighth class.
  const std::wstring key = unique_key("Int16MSB");
  // Registered while the feeder is already running, so the enumeration below must pick up a driver
  // that was absent at launch.
  register_driver(key, test_asio_clsid_text(7), nullptr, with(loopback_config(utf8(key)), ipc::json{{"types", ASIOSTInt16MSB}}));
  driver_stats_t stats(key);
  const std::string id = dev_id_of(peer, utf8(key));
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  stream.stream_ready(id);
  (void)peer.request(ipc::cmd_ad_name, ipc::json{{"dev_id", id}});
  for (int n = 0; n < 4; ++n) ASSERT_TRUE(step_one(stats, stream));
  EXPECT_LE(largest_error(stream.requests(), 2), std::ldexp(1.0f, -15));
  EXPECT_TRUE(stream.stop(id));
}

TEST_F(feeder_asio_e2e, short_and_odd_replies) {
  const std::wstring key = unique_key("odd");
  register_driver(key, test_asio_clsid_text(0), nullptr, loopback_config(utf8(key)).dump());
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = dev_id_of(peer, utf8(key));
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  // Replies with one channel: channel 0 filled, channel 1 silent.
  stream.set_reply([](const ipc::cmd_samples_t& req, uint64_t index) {
    ipc::cmd_samples_t rep = ipc::cmd_samples_reply_of(req);
    // The buffer passed on has to match this count, so a single pointer is enough below.
    rep.channels = 1;
    std::vector<float> ch(rep.frames);
    for (uint32_t k = 0; k < rep.frames; ++k) ch[k] = device_stream_t::ramp(index, rep.frames, k, 0);
    const float* p = ch.data();
    return ipc::cmd_samples_build(rep, &p);
  });
  stream.stream_ready(id);
  (void)peer.request(ipc::cmd_ad_name, ipc::json{{"dev_id", id}});
  for (int n = 0; n < 4; ++n) ASSERT_TRUE(step_one(stats, stream));
  // With one reply channel, the helper expects zeros on channel 1.
  EXPECT_EQ(largest_error(stream.requests(), 1), 0.0f);

  // A 31-byte reply and a reply with opcode 291 are refused: the next buffer's inputs are silent,
  // and the stream goes on.
  for (uint16_t opcode : {uint16_t(ipc::cmd_samples), uint16_t(ipc::cmd_resync_device)}) {
    stream.set_reply([opcode](const ipc::cmd_samples_t& req, uint64_t) {
      // A samples frame starts with 32 bytes before its data, so 31 is one short. The other opcode
      // gets a full-sized frame, 32 + 4 * 2 * 480 = 3872 bytes, which leaves the opcode as its
      // only fault.
      std::vector<uint8_t> frame(opcode == ipc::cmd_samples ? 31 : 32 + 4 * 2 * req.frames, 0);
      // The size field gives the frame's true length, so the receiver can find the next frame
      // after refusing this one.
      ipc::cmd_hdr_t h{uint32_t(frame.size()), opcode, ipc::cmd_flag_reply, req.ticket_id};
      std::memcpy(frame.data(), &h, sizeof h);
      return frame;
    });
    // Its request gets the bad reply; the effect shows only in the following buffer.
    ASSERT_TRUE(step_one(stats, stream));
    stream.set_reply(nullptr);
    stream.set_reply([](const ipc::cmd_samples_t& req, uint64_t index) {
      ipc::cmd_samples_t rep = ipc::cmd_samples_reply_of(req);
      std::vector<float> ch(rep.frames, 0.5f);
      const float* p[2] = {ch.data(), ch.data()};
      return ipc::cmd_samples_build(rep, p);
    });
    ASSERT_TRUE(step_one(stats, stream));
    ASSERT_TRUE(step_one(stats, stream));
    const auto reqs = stream.requests();
    // Of the last two requests, the first returns what followed the refused reply and the second
    // returns the 0.5 sent in answer to the first.
    const auto& after_refused = reqs[reqs.size() - 2];
    const auto& after_good = reqs.back();
    for (float v : after_refused.inputs[0]) ASSERT_EQ(v, 0.0f);
    for (float v : after_good.inputs[0]) ASSERT_EQ(v, 0.5f);
  }
  EXPECT_FALSE(stream.broken());
  EXPECT_TRUE(stream.stop(id));
}

TEST_F(feeder_asio_e2e, exit_with_a_started_device_stops_the_driver_before_its_buffers_go) {
  const std::wstring key = unique_key("exit");
  register_driver(key, test_asio_clsid_text(0), nullptr, loopback_config(utf8(key)).dump());
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = dev_id_of(peer, utf8(key));
  // Declared after the peer and so destroyed before it, as the stream keeps a reference to the
  // peer.
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  stream.stream_ready(id);
  (void)peer.request(ipc::cmd_ad_name, ipc::json{{"dev_id", id}});
  ASSERT_TRUE(step_one(stats, stream));
  // No stop is sent first, so the feeder has to shut the device down by itself while exiting.
  EXPECT_EQ(peer.exit_feeder(), 0u);
  EXPECT_EQ(stats->stops, 1);
  EXPECT_EQ(stats->dispose_buffers, 1);
  // The counts alone don't show the order; the sequence numbers do. The stats hold their own
  // mapping, so the values remain readable after the feeder has ended.
  EXPECT_LT(stats->stop_seq, stats->dispose_seq);
  const LONG switches = stats->switches;
  // Three more clock releases with the feeder gone: the pause leaves time for a stray switch, and
  // the count must not move.
  stats.step(3);
  ::Sleep(100);
  EXPECT_EQ(stats->switches, switches);
}
