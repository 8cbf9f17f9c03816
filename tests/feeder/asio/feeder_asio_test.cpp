// The ASIO device layer inside the real tarnel-feeder.exe: the registry's driver list, the
// capability queries, start and stop, the setters, the driver's requests, the health check and the
// late-switch report, each with test drivers registered in the prefix.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "feeder/feeder_devices.h"
#include "shared/ipc/ch_flags.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/lgr.h"
#include "tests/feeder/asio/asio_feeder_peer.h"
#include "tests/feeder/asio/asio_test_config.h"

using namespace asio_test;
using ipc::json;

namespace {

json dev(const std::string& id) { return json{{ipc::cmd_key_dev_id, id}}; }

json enum_list(feeder_peer_t& peer) { return peer.request(ipc::cmd_adm_enum, json{{"input", true}}); }

// Gives the first match, so of two drivers with the same description the later one can't be found
// this way. An empty string means the name isn't listed. The list is requested anew on each call,
// so registry edits made just before show in the answer.
std::string id_named(feeder_peer_t& peer, const std::string& name) {
  for (const auto& d : enum_list(peer))
    if (d.at("name") == name) return d.at("dev_id").get<std::string>();
  return {};
}

// One shared bit is enough for a match. A mask of 0xFFFF leaves out ch_device_restarted, which is
// 262144 (0x40000), so a wait with it passes over a plain restart report. The opcode is tested
// first because at() throws on a body without the key.
auto changed_with(const std::string& id, uint32_t bits) {
  return [id, bits](const event_t& e) {
    return e.opcode == ipc::cmd_audio_device_changed && e.body.at("dev_id") == id &&
           (e.body.at("ch_flags").get<uint32_t>() & bits) != 0;
  };
}

auto resync_of(const std::string& id) {
  return [id](const event_t& e) { return e.opcode == ipc::cmd_resync_device && e.body.at("dev_id") == id; };
}

// Time is counted in sleeps, not by the clock: the default of 10000 gives up to 2000 polls 5 ms
// apart, and longer sleeps stretch the wait. The last call covers a condition that came true
// during the final sleep.
bool wait_for(const std::function<bool()>& f, DWORD ms = 10000) {
  for (DWORD t = 0; t < ms; t += 5) {
    if (f()) return true;
    ::Sleep(5);
  }
  return f();
}

// The registry outlives a test process, so it is cleared before a test as well as after: drivers
// left by an aborted run would otherwise show up in the lists.
class feeder_asio : public testing::Test {
 protected:
  void SetUp() override { clear_registry(); }
  void TearDown() override { clear_registry(); }
};

}  // namespace

// One feeder process serves the whole test, because the ids it has given out must hold across
// uninstalling and reinstalling a driver.
TEST_F(feeder_asio, the_registry_list) {
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  // No software\asio key.
  EXPECT_EQ(enum_list(peer), json::array());
  // A reply for no device may lack dev_id. value() then yields "none", where at() would throw.
  for (bool input : {true, false})
    EXPECT_EQ(peer.request(ipc::cmd_adm_default_device, json{{"input", input}}).value("dev_id", "none"), "none");

  const std::wstring k = unique_key("reg");
  // B is the one upper-case letter here. By bytes the order is B (0x42), the S of "Same" (0x53), a
  // (0x61); an order that ignores case would put a first.
  const std::wstring a = L"a" + k, b = L"B" + k, c = L"c" + k, d = L"d" + k, e = L"e" + k, f = L"f" + k;
  register_driver(b, test_asio_clsid_text(0), nullptr, loopback_config("x").dump());
  register_driver(c, test_asio_clsid_text(0), L"other", loopback_config("x").dump());  // the same class id
  register_driver(a, test_asio_clsid_text(1), L"", loopback_config("x").dump());       // empty description
  register_driver(d, L"not-a-class-id", L"bad", loopback_config("x").dump());
  register_driver(e, test_asio_clsid_text(2), L"Same", loopback_config("x").dump());
  register_driver(f, test_asio_clsid_text(3), L"Same", loopback_config("x").dump());
  const json list = enum_list(peer);
  // Six keys give four devices: c repeats the class id of B, and d has a class id that can't be
  // parsed.
  ASSERT_EQ(list.size(), 4u) << list.dump();
  // By the bytes of the names; of the keys B and c with one class id, B enumerates first.
  EXPECT_EQ(list[0].at("name"), utf8(b));
  EXPECT_EQ(list[1].at("name"), "Same");
  EXPECT_EQ(list[2].at("name"), "Same");
  // Equal names don't merge two drivers. The class ids differ, so both stay listed and the id is
  // what tells them apart.
  EXPECT_NE(list[1].at("dev_id"), list[2].at("dev_id"));
  EXPECT_EQ(list[3].at("name"), utf8(a));
  // Ids in list order of the first listing, from 8192 on.
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].at("dev_id"), std::to_string(8192 + i));

  // Kept for the end of the test, where this device is removed and the default must move to
  // another id.
  const std::string out_default = peer.request(ipc::cmd_adm_default_device, json{{"input", false}}).at("dev_id");
  EXPECT_EQ(out_default, list[0].at("dev_id"));

  // Uninstalled and installed again: the same id; while it is absent a start answers false.
  const std::string id_a = id_named(peer, utf8(a));
  unregister_driver(a);
  EXPECT_EQ(id_named(peer, utf8(a)), "");
  device_stream_t stream(peer);
  // id_a was valid a moment ago. The listing just above has already shown the driver as gone, so
  // the start is refused for a known but absent device.
  EXPECT_FALSE(stream.start(id_a));
  // The description was empty before and is missing now. In both cases the key's name is used, so
  // the driver is recognised under the same name.
  register_driver(a, test_asio_clsid_text(1), nullptr, loopback_config("x").dump());
  EXPECT_EQ(id_named(peer, utf8(a)), id_a);

  // A description that fills its 512 bytes without a terminator is read by its length.
  const std::wstring g = L"g" + k;
  register_driver(g, test_asio_clsid_text(4), nullptr, loopback_config("x").dump());
  HKEY gk = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"software\\asio\\" + g).c_str(), 0, KEY_SET_VALUE, &gk), ERROR_SUCCESS);
  // 256 characters of two bytes each make exactly the 512 bytes passed below. The terminator that
  // the wstring keeps after them is left out of that size.
  const std::wstring full(256, L'Z');
  ::RegSetValueExW(gk, L"Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(full.data()), 512);
  ::RegCloseKey(gk);
  // Wine refuses a string value that leaves no room for a terminator: the key's name is used then.
  const bool full_name = id_named(peer, std::string(256, 'Z')) != "";
  EXPECT_TRUE(full_name || id_named(peer, utf8(g)) != "") << enum_list(peer).dump();
  unregister_driver(g);

  // The default left the list: chosen anew, the first of the list now.
  unregister_driver(b);
  // c has to go too: with B gone it would no longer be a duplicate class id and could take a place
  // in the list. The two named "Same" and a remain, hence three.
  unregister_driver(c);
  const json now = enum_list(peer);
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(peer.request(ipc::cmd_adm_default_device, json{{"input", false}}).at("dev_id"), now[0].at("dev_id"));
  EXPECT_NE(now[0].at("dev_id"), out_default);
}

// The stopped device is queried first, which fixes the values that the later start is compared
// with. Registering the same key again then replaces the driver's configuration under the running
// feeder.
TEST_F(feeder_asio, capability_queries) {
  const std::wstring key = unique_key("caps");
  const std::string name = utf8(key);
  register_driver(key, test_asio_clsid_text(0), nullptr, loopback_config(name).dump());
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = id_named(peer, name);
  EXPECT_EQ(peer.request(ipc::cmd_ad_num_input_channels, dev(id)), 2);
  EXPECT_EQ(peer.request(ipc::cmd_ad_num_output_channels, dev(id)), 2);
  EXPECT_EQ(peer.request(ipc::cmd_ad_sample_rates, dev(id)), json({44100.0, 48000.0, 96000.0}));
  EXPECT_EQ(peer.request(ipc::cmd_ad_buffer_sizes, json{{"dev_id", id}, {"sr", 48000}}), json({240, 480, 960}));
  EXPECT_EQ(peer.request(ipc::cmd_ad_sample_rate, dev(id)), 48000.0);
  EXPECT_EQ(peer.request(ipc::cmd_ad_buffer_size, dev(id)), 480);
  EXPECT_EQ(peer.request(ipc::cmd_ad_is_active, dev(id)), true);
  EXPECT_EQ(stats->instances, 1);  // loaded once for every question of the stopped device
  // The first query posts no value change.
  EXPECT_FALSE(peer.wait_event(changed_with(id, 0xFFFF), 100));

  // A later start that finds the rate and the output count changed: one change with both.
  register_driver(key, test_asio_clsid_text(0), nullptr,
                  with(loopback_config(name), json{{"outputs", 1}, {"sample_rate", 44100}}));
  // Since the queries, the outputs went from 2 to 1 and the rate from 48000 to 44100. Nothing has
  // told the feeder so; it finds out while starting.
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  event_t ev;
  ASSERT_TRUE(peer.wait_event(changed_with(id, 0xFFFF), 5000, &ev));
  // Compared for equality, not by mask: a further bit, such as one for the unchanged buffer sizes,
  // would fail here.
  EXPECT_EQ(ev.body.at("ch_flags"), ch_sample_rate | ch_num_output_channels);
  EXPECT_EQ(ev.body.at("oc"), 1);
  EXPECT_EQ(ev.body.at("sr"), 44100.0);
  EXPECT_EQ(stats->last_frames, 480);
  EXPECT_TRUE(stream.stop(id));
}

// A rate asked for while stopped is held until the start. If the driver no longer offers it by
// then, the device falls back to the driver's rate without a ch_sample_rate bit; the changed list
// of rates is still reported.
TEST_F(feeder_asio, a_rejected_requested_rate_is_dropped_silently) {
  const std::wstring key = unique_key("rate");
  const std::string name = utf8(key);
  register_driver(key, test_asio_clsid_text(0), nullptr, loopback_config(name).dump());
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = id_named(peer, name);
  // This query makes the feeder read the driver's first set of rates. Without it the start would
  // have no older list to differ from.
  EXPECT_EQ(peer.request(ipc::cmd_ad_num_input_channels, dev(id)), 2);
  EXPECT_EQ(peer.request(ipc::cmd_ad_set_sample_rate, json{{"dev_id", id}, {"sr", 96000}}), true);
  // The stopped device already answers with the requested rate, although the driver itself has not
  // been started with it.
  EXPECT_EQ(peer.request(ipc::cmd_ad_sample_rate, dev(id)), 96000.0);
  register_driver(key, test_asio_clsid_text(0), nullptr,
                  with(loopback_config(name), json{{"sample_rates", {44100, 48000}}}));
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  event_t ev;
  ASSERT_TRUE(peer.wait_event(changed_with(id, 0xFFFF), 5000, &ev));
  // The rate goes from the requested 96000 back to 48000, yet the exact comparison allows just the
  // bit for the list.
  EXPECT_EQ(ev.body.at("ch_flags"), ch_sample_rates);
  EXPECT_EQ(peer.request(ipc::cmd_ad_sample_rate, dev(id)), 48000.0);
  EXPECT_TRUE(stream.stop(id));
}

// Unlike a dropped rate, a dropped buffer size is reported. The size is accepted while 960 is
// still on offer, then the driver is registered again with smaller limits.
TEST_F(feeder_asio, requested_size_dropped_is_reported) {
  const std::wstring key = unique_key("drop");
  const std::string name = utf8(key);
  register_driver(key, test_asio_clsid_text(0), nullptr, loopback_config(name).dump());
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = id_named(peer, name);
  EXPECT_EQ(peer.request(ipc::cmd_ad_num_input_channels, dev(id)), 2);
  EXPECT_EQ(peer.request(ipc::cmd_ad_set_buffer_size, json{{"dev_id", id}, {"bs", 960}}), true);
  register_driver(key, test_asio_clsid_text(0), nullptr,
                  with(loopback_config(name), json{{"buffer_info", {240, 480, 480, 240}}}));
  // No number in the new buffer_info is above 480, so the stored 960 can't be used and the start
  // has to choose another size.
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  event_t ev;
  ASSERT_TRUE(peer.wait_event(changed_with(id, 0xFFFF), 5000, &ev));
  // Tested by mask because the sizes on offer shrink in the same start and may add bits of their
  // own.
  EXPECT_EQ(ev.body.at("ch_flags").get<uint32_t>() & ch_buffer_size, uint32_t(ch_buffer_size));
  EXPECT_EQ(stats->last_frames, 480);
  EXPECT_TRUE(stream.stop(id));
}

// A failed load is remembered: later queries answer from it even when the driver has been
// repaired. A start is what loads the driver again and turns the device active.
TEST_F(feeder_asio, a_driver_whose_init_fails_is_not_active_until_started) {
  const std::wstring key = unique_key("init");
  const std::string name = utf8(key);
  register_driver(key, test_asio_clsid_text(0), nullptr, with(loopback_config(name), json{{"fail", {"init"}}}));
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = id_named(peer, name);
  // The failure shows as zero channels in a normal reply, not as a failed request.
  EXPECT_EQ(peer.request(ipc::cmd_ad_num_input_channels, dev(id)), 0);
  EXPECT_EQ(peer.request(ipc::cmd_ad_is_active, dev(id)), false);
  register_driver(key, test_asio_clsid_text(0), nullptr, loopback_config(name).dump());
  EXPECT_EQ(peer.request(ipc::cmd_ad_is_active, dev(id)), false);  // not queried again
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  EXPECT_EQ(peer.request(ipc::cmd_ad_is_active, dev(id)), true);
  EXPECT_TRUE(peer.wait_event(changed_with(id, ch_device_restarted), 5000));
  EXPECT_TRUE(stream.stop(id));
}

// Both calls fail after the driver has been loaded, at different depths, so the start must undo
// just what had been reached.
TEST_F(feeder_asio, failing_driver_calls_fail_the_start) {
  for (const char* call : {"createBuffers", "start"}) {
    SCOPED_TRACE(call);
    const std::wstring key = unique_key(call);
    register_driver(key, test_asio_clsid_text(0), nullptr, with(loopback_config(utf8(key)), json{{"fail", {call}}}));
    driver_stats_t stats(key);
    feeder_peer_t peer;
    ASSERT_TRUE(peer.ok());
    const std::string id = id_named(peer, utf8(key));
    device_stream_t stream(peer);
    EXPECT_FALSE(stream.start(id));
    EXPECT_EQ(peer.request(ipc::cmd_ad_is_active, dev(id)), false);
    // A failed createBuffers leaves no buffers to dispose of. When start fails, the buffers exist
    // already and must be released once.
    EXPECT_EQ(stats->dispose_buffers, std::string(call) == "start" ? 1 : 0);
    // The next start reaches the driver again.
    EXPECT_FALSE(stream.start(id));
    // One call per attempt, the failed ones included. A feeder that remembered the failure and
    // refused the second start would leave this at 1.
    EXPECT_EQ(stats->create_buffers, 2);
    // Both passes use class id 0. If this key stayed registered, the next one would be a duplicate
    // class id and could be missing from the list.
    unregister_driver(key);
  }
}

TEST_F(feeder_asio, buffer_size_and_rate_setters) {
  const std::wstring key = unique_key("set");
  const std::string name = utf8(key);
  register_driver(key, test_asio_clsid_text(0), nullptr, loopback_config(name).dump());
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = id_named(peer, name);

  // Stopped: true, nothing sent, the next start uses the size; the rate in effect answers true.
  EXPECT_EQ(peer.request(ipc::cmd_ad_set_buffer_size, json{{"dev_id", id}, {"bs", 240}}), true);
  EXPECT_EQ(peer.request(ipc::cmd_ad_set_sample_rate, json{{"dev_id", id}, {"sr", 48000}}), true);
  // A negative rate is refused even on a stopped device, where other requests are merely stored
  // for the start.
  EXPECT_EQ(peer.request(ipc::cmd_ad_set_sample_rate, json{{"dev_id", id}, {"sr", -1}}), false);
  // resync of a stopped device does nothing.
  peer.send(ipc::cmd_resync_device, dev(id));
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  EXPECT_EQ(stats->last_frames, 240);
  // A single createBuffers shows that the resync sent to the stopped device caused no restart,
  // neither at once nor after the start.
  EXPECT_EQ(stats->create_buffers, 1);
  EXPECT_FALSE(peer.wait_event(resync_of(id), 50));

  // Started: the rate in effect answers false; a new rate sends 0x2 before the reply.
  EXPECT_EQ(peer.request(ipc::cmd_ad_set_sample_rate, json{{"dev_id", id}, {"sr", 48000}}), false);
  EXPECT_EQ(peer.request(ipc::cmd_ad_set_sample_rate, json{{"dev_id", id}, {"sr", 44100}}), true);
  // A timeout of 0 finds an event that has already arrived, so this holds only if the change was
  // sent ahead of the reply.
  EXPECT_TRUE(peer.wait_event(changed_with(id, ch_sample_rate), 0));

  // A size set on the started device asks for the resync; the restart follows the echo only.
  peer.echo_resync(false);
  // The peer otherwise answers a resync by itself, which driver_requests relies on. With that
  // turned off, the gap between the feeder's question and the echo can be observed.
  EXPECT_EQ(peer.request(ipc::cmd_ad_set_buffer_size, json{{"dev_id", id}, {"bs", 960}}), true);
  event_t ev;
  ASSERT_TRUE(peer.wait_event(resync_of(id), 5000, &ev));
  ::Sleep(100);
  // The pause gives a restart that doesn't wait for the echo time to show itself.
  EXPECT_EQ(stats->create_buffers, 1);
  // Sending the body back unchanged is the echo. The feeder then rebuilds the buffers, which
  // raises create_buffers from 1 to 2.
  peer.send(ipc::cmd_resync_device, ev.body);
  EXPECT_TRUE(wait_for([&] { return stats->create_buffers == 2; }));
  EXPECT_EQ(stats->last_frames, 960);
  EXPECT_EQ(peer.request(ipc::cmd_ad_buffer_size, dev(id)), 960);
  EXPECT_TRUE(stream.stop(id));
}

TEST_F(feeder_asio, driver_requests) {
  struct row_t {
    const char* message;
    bool restarts;
  };
  // Keys of earlier rows stay registered, so each row takes a class id of its own; with a shared
  // one it could be dropped from the list as a duplicate.
  int k = 0;
  for (const row_t& row : {row_t{"reset", true}, row_t{"resync", true}, row_t{"buffer_size_change", false}}) {
    SCOPED_TRACE(row.message);
    const std::wstring key = unique_key(row.message);
    register_driver(key, test_asio_clsid_text(k++), nullptr,
                    with(loopback_config(utf8(key)), json{{"message_after", 3}, {"message", row.message}}));
    driver_stats_t stats(key);
    feeder_peer_t peer;
    ASSERT_TRUE(peer.ok());
    const std::string id = id_named(peer, utf8(key));
    device_stream_t stream(peer);
    ASSERT_TRUE(stream.start(id));
    // The driver is configured to send its message after three switches, so these steps bring it
    // to that point. Waiting for the switches keeps the checks below from running too early.
    stats.step(3);
    ASSERT_TRUE(stats.wait_switches(3));
    if (row.restarts) {
      EXPECT_TRUE(peer.wait_event(resync_of(id), 5000));
      EXPECT_TRUE(wait_for([&] { return stats->create_buffers == 2; }));
    } else {
      // The preferred size did not change: nothing posted.
      (void)peer.request(ipc::cmd_ad_name, dev(id));
      EXPECT_FALSE(peer.wait_event(changed_with(id, ch_buffer_size | ch_buffer_sizes), 200));
      // Still the buffers of the first start: this message alone must not restart the device.
      EXPECT_EQ(stats->create_buffers, 1);
    }
    EXPECT_TRUE(stream.stop(id));
  }
}

// The same message as the last row of driver_requests, but here the preferred size really moves,
// from 480 to 960, and that difference is what gets posted.
TEST_F(feeder_asio, a_buffer_size_change_with_a_new_size_is_posted) {
  const std::wstring key = unique_key("bsc");
  register_driver(key, test_asio_clsid_text(0), nullptr,
                  with(loopback_config(utf8(key)),
                       json{{"message_after", 2}, {"message", "buffer_size_change"}, {"new_preferred", 960}}));
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = id_named(peer, utf8(key));
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  stats.step(2);
  event_t ev;
  ASSERT_TRUE(peer.wait_event(changed_with(id, ch_buffer_size), 5000, &ev));
  // The wait above is content with ch_buffer_size alone; here both bits of 0x18 must be set in the
  // same event.
  EXPECT_EQ(ev.body.at("ch_flags").get<uint32_t>() & 0x18u, 0x18u);
  EXPECT_TRUE(stream.stop(id));
}

TEST_F(feeder_asio, a_rate_change_of_the_driver_is_posted) {
  const std::wstring key = unique_key("rcd");
  register_driver(key, test_asio_clsid_text(0), nullptr,
                  with(loopback_config(utf8(key)), json{{"message_after", 2}, {"message", "rate_change"}, {"new_rate", 44100}}));
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = id_named(peer, utf8(key));
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  stats.step(2);
  event_t ev;
  ASSERT_TRUE(peer.wait_event(changed_with(id, ch_sample_rate), 5000, &ev));
  // The body carries the rate the driver announced, not the 48000 the device was started with.
  EXPECT_EQ(ev.body.at("sr"), 44100.0);
  EXPECT_TRUE(stream.stop(id));
}

TEST_F(feeder_asio, late_switches_are_reported_once_per_start) {
  const std::wstring key = unique_key("late");
  register_driver(key, test_asio_clsid_text(0), nullptr, loopback_config(utf8(key)).dump());
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = id_named(peer, utf8(key));
  // A buffer of 480 frames at 48000 Hz lasts 10 ms, so a pause of 40 ms makes a switch four
  // periods apart from the one before. Waiting for s + 1 has each switch done before the next
  // pause begins, so the gaps don't run together.
  auto late_steps = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const LONG s = stats->switches;
      ::Sleep(40);
      stats.step();
      ASSERT_TRUE(stats.wait_switches(s + 1));
    }
  };
  // Counts over the whole life of the peer, not per start, which is why the second start below
  // expects 2. The name request is a round trip that gives events already on their way time to
  // arrive.
  auto count_late = [&] {
    (void)peer.request(ipc::cmd_ad_name, dev(id));
    int n = 0;
    for (const auto& e : peer.events())
      if (e.opcode == ipc::cmd_audio_device_changed && (e.body.at("ch_flags").get<uint32_t>() & ch_callbacks_late)) ++n;
    return n;
  };
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  // The first switch has no predecessor to be late against; it gives the following gaps their
  // starting point.
  stats.step();
  ASSERT_TRUE(stats.wait_switches(1));
  late_steps(6);
  EXPECT_TRUE(wait_for([&] { return count_late() == 1; }, 2000));
  late_steps(6);
  // Twelve late switches in one start, still one report.
  EXPECT_EQ(count_late(), 1);
  EXPECT_TRUE(stream.stop(id));
  // Stopping and starting again must allow the report once more, so the total rises to 2 and no
  // further bit of state may carry over from the first start.
  device_stream_t again(peer);
  ASSERT_TRUE(again.start(id));
  stats.step();
  ASSERT_TRUE(stats.wait_switches(1));
  late_steps(6);
  EXPECT_TRUE(wait_for([&] { return count_late() == 2; }, 2000));
  EXPECT_TRUE(again.stop(id));
}

TEST_F(feeder_asio, a_device_without_switches_is_reported_dead_every_tick) {
  const std::wstring key = unique_key("dead");
  register_driver(key, test_asio_clsid_text(0), nullptr, loopback_config(utf8(key)).dump());
  driver_stats_t stats(key);
  feeder_peer_t peer;
  ASSERT_TRUE(peer.ok());
  const std::string id = id_named(peer, utf8(key));
  device_stream_t stream(peer);
  ASSERT_TRUE(stream.start(id));
  // The start's own change goes first.
  (void)peer.wait_event(changed_with(id, ch_device_restarted), 1000);
  // The driver's clock is moved by the test alone, so after these ten switches the device falls
  // silent while it is still started.
  stats.step(10);
  ASSERT_TRUE(stats.wait_switches(10));
  // The report is due at the first health check (every 2 s) that finds the last switch 2 s old:
  // a slow machine only delays it, so the clock bounds it from below. A device that is never
  // reported dead, on the first check or the next, fails after 20 s, ten health periods.
  const ULONGLONG stopped = ::GetTickCount64();
  ASSERT_TRUE(peer.wait_event(changed_with(id, ch_device_restarted), 20000));
  const ULONGLONG first = ::GetTickCount64() - stopped;
  std::printf("dead device first reported %llu ms after its last switch\n", static_cast<unsigned long long>(first));
  // The measurement begins slightly after the last switch, and GetTickCount64 advances in steps of
  // 10 to 16 ms, so the bound leaves 100 ms of slack below the 2 s.
  EXPECT_GE(first, 1900u);
  // A second report for the same silence: unlike late switches, a dead device is reported again at
  // a later check.
  ASSERT_TRUE(peer.wait_event(changed_with(id, ch_device_restarted), 20000));
  // Dead means inactive, but the device stays in the list under its id and the driver is not
  // stopped until the client asks for it.
  EXPECT_EQ(peer.request(ipc::cmd_ad_is_active, dev(id)), false);
  EXPECT_EQ(id_named(peer, utf8(key)), id);
  EXPECT_EQ(stats->stops, 0);  // still started
  EXPECT_TRUE(stream.stop(id));
}

// The layer in this process over the registered test driver: callbacks share one driver start.
TEST_F(feeder_asio, two_callbacks_start_the_driver_once) {
  const std::wstring key = unique_key("two");
  // With its clock set to "free" the driver needs no step() calls, and this test makes none.
  register_driver(key, test_asio_clsid_text(0), nullptr, with(loopback_config(utf8(key)), json{{"clock", "free"}}));
  driver_stats_t stats(key);
  wchar_t tmp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, tmp);
  const std::string log_path = utf8(tmp) + utf8(key) + ".log";
  lgr_init({log_path, "", lgr_lod_debug, lgr_area_all, false});
  // lgr_sync comes first so that lines logged so far are in the file before it is read.
  auto log_text = [&] {
    lgr_sync();
    std::ifstream in(log_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  auto adm = adm_create();
  std::shared_ptr<ad_cx_t> ad;
  for (auto& d : adm_enum(adm, false))
    if (ad_name(d) == utf8(key)) ad = d;
  ASSERT_TRUE(ad);
  // The callbacks do nothing; what counts is that a and b are two objects, because starts and
  // stops are told apart by the callback's address.
  struct cb_t : audio_callback_it {
    void process_block(audio_callback_cx_t*) override {}
  } a, b;
  EXPECT_TRUE(ad_start(ad, &a));
  // A callback that is already registered is refused, and the refusal must not count as another
  // user: one stop for a is enough below.
  EXPECT_FALSE(ad_start(ad, &a));
  EXPECT_TRUE(ad_start(ad, &b));
  EXPECT_EQ(stats->starts, 1);
  ad_stop_sync(ad, &a);
  // b still uses the device, so taking a away must leave the driver running and write no stop
  // line.
  EXPECT_EQ(stats->stops, 0);
  EXPECT_EQ(log_text().find("ad_stop: "), std::string::npos);
  const auto t0 = std::chrono::steady_clock::now();
  ad_stop_sync(ad, &b);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(49));  // the pause after a stop
  EXPECT_EQ(stats->stops, 1);
  EXPECT_EQ(stats->dispose_buffers, 1);
  EXPECT_NE(log_text().find("ad_stop: "), std::string::npos);
  // resync of the stopped device: true, nothing happens.
  EXPECT_TRUE(ad_resync(ad));
  EXPECT_EQ(stats->create_buffers, 1);
  adm_shutdown(adm);
  // Moves the logger off the file before it is deleted, since Windows can refuse to delete a file
  // that is still open.
  lgr_init({"", "", lgr_lod_debug, lgr_area_all, false});
  ::DeleteFileA(log_path.c_str());
}
