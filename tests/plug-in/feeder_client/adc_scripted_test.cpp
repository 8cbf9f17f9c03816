// The feeder client against a scripted feeder on a socket pair: requests and caching, malformed
// and surprising input on both channels, events, the stream's start, samples and clean-up.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <stdexcept>

#include "plug-in/feeder_client/adc.deliver_change.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_opcode.h"
#include "tests/plug-in/feeder_client/adc_peer.h"
#include "tests/plug-in/devices/audio_devices_contract.h"
#include "tests/log_capture.h"

using ipc::json;
using namespace std::chrono_literals;

namespace {

// Copies inputs to outputs, writes a constant, or writes nothing.
struct test_callback_t : audio_callback_it {
  enum mode_e { copy, constant, nothing, throws };
  std::atomic<int> mode{copy};
  float value = 1.0f;
  std::atomic<int> blocks{0};
  void process_block(audio_callback_cx_t* cx) override {
    ++blocks;
    if (mode == throws) throw std::runtime_error("callback fault");
    for (int c = 0; c < cx->num_outputs; ++c) {
      for (int i = 0; i < cx->frames; ++i) {
        if (mode == copy) cx->outputs[c][i] = c < cx->num_inputs ? cx->inputs[c][i] : 0.0f;
        if (mode == constant) cx->outputs[c][i] = value;
      }
    }
  }
};

struct recorder_t : audio_device_change_it {
  std::mutex mutex;
  int lists = 0;
  std::vector<std::pair<std::shared_ptr<ad_cx_t>, unsigned>> changes;
  double rate_seen = -1;
  void audio_device_list_changed(const std::shared_ptr<adm_cx_t>&) override {
    std::lock_guard lock(mutex);
    ++lists;
  }
  void audio_device_changed(const std::shared_ptr<adm_cx_t>&, const std::shared_ptr<ad_cx_t>& ad, unsigned flags) override {
    const double rate = ad ? ad->sample_rate.load() : -1;
    std::lock_guard lock(mutex);
    changes.emplace_back(ad, flags);
    rate_seen = rate;
  }
};

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

std::shared_ptr<ad_cx_t> one_device(scripted_peer_t& peer, const json& object) {
  peer.answer(ipc::cmd_adm_enum, json::array({object}));
  auto list = adm_enum(peer.adm, true);
  return list.size() == 1 ? list[0] : nullptr;
}

// A peer whose cmd_ad_start connects to the stream and answers true.
void serve_start(scripted_peer_t& peer, stream_peer_t& stream, bool answer = true, bool connect = true) {
  peer.on(ipc::cmd_ad_start, [&stream, answer, connect](const peer_frame_t& f) {
    if (connect) stream.connect(f.body().at(ipc::cmd_key_sock_name).get<std::string>());
    return std::optional<json>(answer);
  });
  peer.answer(ipc::cmd_ad_stop_sync, true);
}

// A device "1" at 48 kHz, started on a scripted peer with one callback.
struct started_t {
  scripted_peer_t peer;
  stream_peer_t stream;
  test_callback_t cb;
  std::shared_ptr<ad_cx_t> dev;
  bool started = false;
  started_t() {
    serve_start(peer, stream);
    dev = one_device(peer, {{"dev_id", "1"}, {"sr", 48000}});
    started = ad_start(dev, &cb);
  }
};

}  // namespace

TEST(adc_scripted, requests_cache_what_they_may_and_survive_wrong_types) {
  log_capture_t log;
  scripted_peer_t peer;
  std::atomic<int> name_requests{0}, rate_requests{0}, count_requests{0};
  peer.on(ipc::cmd_ad_name, [&](const peer_frame_t& f) {
    ++name_requests;
    EXPECT_EQ(f.body(), json({{"dev_id", "7"}}));
    EXPECT_EQ(f.hdr.flags, ipc::cmd_flag_sync | ipc::cmd_flag_json);
    return std::optional<json>("Seven");
  });
  peer.on(ipc::cmd_ad_sample_rate, [&](const peer_frame_t&) {
    ++rate_requests;
    return std::optional<json>(json());  // an empty reply
  });
  peer.on(ipc::cmd_ad_num_input_channels, [&](const peer_frame_t&) {
    ++count_requests;
    return std::optional<json>(0);
  });
  peer.answer(ipc::cmd_ad_num_output_channels, true);  // a boolean counts as 1 for an integer
  peer.answer(ipc::cmd_ad_buffer_size, "128");         // wrong types from here on
  peer.answer(ipc::cmd_ad_set_buffer_size, 1);
  peer.answer(ipc::cmd_ad_buffer_sizes, json{{"a", 1}});
  peer.answer(ipc::cmd_ad_latency, json::array({1}));
  peer.answer(ipc::cmd_ad_sample_rates, json::array({44100, 48000.0}));

  auto dev = one_device(peer, {{"dev_id", "7"}});
  ASSERT_TRUE(dev);
  EXPECT_EQ(adm_enum(peer.adm, false), std::vector<std::shared_ptr<ad_cx_t>>{dev});  // same object

  EXPECT_EQ(ad_name(dev), "Seven");
  EXPECT_EQ(ad_name(dev), "Seven");
  EXPECT_EQ(name_requests, 1);
  EXPECT_EQ(ad_num_input_channels(dev), 0);
  EXPECT_EQ(ad_num_input_channels(dev), 0);  // 0 is a known count
  EXPECT_EQ(count_requests, 1);
  EXPECT_EQ(ad_sample_rate(dev), 0.0);
  EXPECT_EQ(ad_sample_rate(dev), 0.0);  // 0 is not known: asked again
  EXPECT_EQ(rate_requests, 2);
  EXPECT_EQ(ad_num_output_channels(dev), 1);

  EXPECT_NO_THROW({
    EXPECT_EQ(ad_buffer_size(dev), 0);
    EXPECT_FALSE(ad_set_buffer_size(dev, 64));
    EXPECT_TRUE(ad_buffer_sizes(dev, 48000).empty());
    EXPECT_EQ(ad_latency(dev, true), 0);
    EXPECT_EQ(ad_sample_rates(dev), (std::vector<double>{44100, 48000}));
    peer.answer(ipc::cmd_ad_sample_rates, json::array({44100, true}));
    EXPECT_TRUE(ad_sample_rates(dev).empty());
  });
  EXPECT_TRUE(log.contains("ad_buffer_size: a reply of the wrong type counts as empty"));

  peer.answer(ipc::cmd_adm_enum, "not a list");
  EXPECT_TRUE(adm_enum(peer.adm, true).empty());
  peer.answer(ipc::cmd_adm_enum, json::array({{{"dev_id", 3}}}));
  EXPECT_TRUE(adm_enum(peer.adm, true).empty());

}

TEST(adc_scripted, empty_pointers_give_empty_values) { expect_empty_pointers_give_empty_values(); }

TEST(adc_scripted, an_event_with_a_waiting_ticket_completes_that_request) {
  log_capture_t log;
  scripted_peer_t peer;
  recorder_t rec;
  adm_subscribe(peer.adm, &rec);
  auto dev = one_device(peer, {{"dev_id", "1"}});
  ASSERT_TRUE(dev);

  auto name = std::async(std::launch::async, [&] { return ad_name(dev); });
  auto request = peer.next(ipc::cmd_ad_name);
  ASSERT_TRUE(request);
  // Routing is by ticket alone: this event is taken for the reply, and its object is no name.
  peer.event(ipc::cmd_audio_device_changed, {{"dev_id", "1"}, {"ch_flags", 2}, {"sr", 96000}}, request->hdr.ticket_id);
  EXPECT_EQ(name.get(), "");
  adm_deliver_change_t::instance().drain();
  std::lock_guard lock(rec.mutex);
  EXPECT_TRUE(rec.changes.empty());
  EXPECT_EQ(dev->sample_rate.load(), 0.0);
}

TEST(adc_scripted, the_end_of_the_channel_in_mid_request_gives_empty_values) {
  log_capture_t log;
  scripted_peer_t peer;
  auto dev = one_device(peer, {{"dev_id", "1"}, {"name", "One"}});
  ASSERT_TRUE(dev);

  auto size = std::async(std::launch::async, [&] { return ad_buffer_size(dev); });
  auto request = peer.next(ipc::cmd_ad_buffer_size);
  ASSERT_TRUE(request);
  const uint8_t half_header[6] = {40, 0, 0, 0, 0x1b, 0x01};
  peer.raw(half_header, sizeof half_header);
  peer.close_write();
  EXPECT_EQ(size.get(), 0);

  EXPECT_EQ(ad_buffer_size(dev), 0);
  EXPECT_TRUE(adm_enum(peer.adm, true).empty());
  EXPECT_EQ(ad_name(dev), "One");  // cached values stay
  EXPECT_EQ(count_of(log.text(), "adm_event_sink_t::on_cmd_connection_broken, feeder process is dead"), 1u);
}

TEST(adc_scripted, events_update_the_table_before_subscribers_hear_of_them) {
  log_capture_t log;
  scripted_peer_t peer;
  recorder_t rec;
  adm_subscribe(peer.adm, &rec);
  auto one = one_device(peer, {{"dev_id", "1"}, {"name", "One"}, {"sr", 44100}});
  ASSERT_TRUE(one);

  peer.event(ipc::cmd_audio_device_changed, {{"dev_id", "1"}, {"ch_flags", 0x2}, {"sr", 48000}});
  peer.event(ipc::cmd_audio_device_changed, {{"dev_id", "9"}, {"ch_flags", 0x40000}});
  peer.event(ipc::cmd_resync_device, {{"dev_id", "1"}}, 100007);
  peer.event(ipc::cmd_audio_device_list_changed,
             json::array({{{"dev_id", "1"}, {"name", "Renamed"}}, {{"dev_id", "2"}, {"name", "Two"}, {"ic", 4}}}));
  peer.event(0x130, {{"x", 1}});

  auto echo = peer.next(ipc::cmd_resync_device);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body(), json({{"dev_id", "1"}}));
  EXPECT_EQ(echo->hdr.flags, ipc::cmd_flag_json);
  EXPECT_NE(echo->hdr.ticket_id, 100007u);

  // The 0x130 event is the last one: once it is logged, every delivery before it has run.
  for (int i = 0; i < 1000 && !log.contains("unknown opcode: 304"); ++i) std::this_thread::sleep_for(10ms);
  adm_deliver_change_t::instance().drain();
  EXPECT_TRUE(log.contains("adm_event_sink_t::on_cmd_json unknown opcode: 304, json: {\"x\":1}"));

  std::lock_guard lock(rec.mutex);
  ASSERT_EQ(rec.changes.size(), 2u);
  EXPECT_EQ(rec.changes[0].first, one);
  EXPECT_EQ(rec.changes[0].second, 0x2u);
  EXPECT_EQ(one->sample_rate.load(), 48000.0);
  ASSERT_TRUE(rec.changes[1].first);
  EXPECT_EQ(rec.changes[1].first->dev_id, "9");
  EXPECT_EQ(rec.lists, 1);

  std::shared_lock table(peer.adm->devices_mutex);
  EXPECT_EQ(peer.adm->devices.size(), 2u);  // "9" went with the list, "2" came
  EXPECT_EQ(peer.adm->devices.count("9"), 0u);
  EXPECT_EQ(one->name, "One");  // a known device keeps its cache
  EXPECT_EQ(peer.adm->devices.at("2")->num_inputs.load(), 4);
}

namespace {
// The waits ad_start gives the feeder's stream connection, from now on.
std::shared_ptr<std::vector<std::chrono::milliseconds>> accept_waits() {
  auto waits = std::make_shared<std::vector<std::chrono::milliseconds>>();
  adc_accept_wait_probe_for_tests = [waits](std::chrono::milliseconds w) { waits->push_back(w); };
  return waits;
}
}  // namespace

TEST(adc_scripted, a_false_reply_without_a_connection_returns_at_once) {
  log_capture_t log;
  scripted_peer_t peer;
  stream_peer_t stream;
  serve_start(peer, stream, false, false);
  auto dev = one_device(peer, {{"dev_id", "1"}});
  test_callback_t cb;
  const auto waits = accept_waits();
  EXPECT_FALSE(ad_start(dev, &cb));
  EXPECT_EQ(*waits, std::vector<std::chrono::milliseconds>{0ms});  // only a connection queued already
  adc_accept_wait_probe_for_tests = nullptr;
  EXPECT_TRUE(dev->callbacks.empty());
  EXPECT_FALSE(dev->connection);
  EXPECT_TRUE(peer.next(ipc::cmd_ad_stream_ready));
  EXPECT_FALSE(log.contains("already started"));
}

TEST(adc_scripted, a_true_reply_without_a_connection_waits_for_it_only_a_bounded_time) {
  log_capture_t log;
  scripted_peer_t peer;
  stream_peer_t stream;
  serve_start(peer, stream, true, false);
  auto dev = one_device(peer, {{"dev_id", "1"}});
  test_callback_t cb;
  const auto waits = accept_waits();
  const auto t0 = std::chrono::steady_clock::now();
  ad_start(dev, &cb);  // the feeder's word stands for the started flag
  // Only a hang is judged by the clock: the wait is 2 s, fifteen times less than 30 s, which no
  // slow machine adds to a poll that ends by its own time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_EQ(*waits, std::vector<std::chrono::milliseconds>{2000ms});
  adc_accept_wait_probe_for_tests = nullptr;
  EXPECT_FALSE(dev->connection);
  EXPECT_TRUE(log.contains("adc.pipe ad_start: can't create socket"));
  ad_stop_sync(dev, &cb);
  EXPECT_FALSE(dev->started);
}

TEST(adc_scripted, a_peer_that_is_not_the_feeder_is_refused) {
  log_capture_t log;
  scripted_peer_t peer(1);  // the manager's feeder is some other process
  stream_peer_t stream;
  serve_start(peer, stream);
  auto dev = one_device(peer, {{"dev_id", "1"}, {"sr", 48000}});
  test_callback_t cb;
  ad_start(dev, &cb);
  EXPECT_FALSE(dev->connection);
  EXPECT_FALSE(dev->stream_endpoint);
  EXPECT_TRUE(log.contains("refused a stream connection of pid"));
  EXPECT_FALSE(stream.read(5s));  // closed on us
  ad_stop_sync(dev, &cb);
}

// A device callback runs on the stream thread with the callbacks lock held: a request from there
// would wait for the feeder whose samples request this very block is answering, and ad_start or
// ad_stop_sync would wait for the lock it holds. Each is refused at once, and nothing is sent.
TEST(adc_scripted, requests_from_a_device_callback_on_the_stream_thread_are_refused) {
  log_capture_t log;
  started_t s;
  ASSERT_TRUE(s.started);
  auto& [peer, stream, cb, dev, started] = s;
  ASSERT_TRUE(peer.next(ipc::cmd_ad_stream_ready));

  struct asking_t : audio_callback_it {
    std::shared_ptr<ad_cx_t> dev;
    audio_callback_it* self_registered = nullptr;
    test_callback_t other;
    std::atomic<int> size{-1};
    std::atomic<int> start{-1};
    std::atomic<bool> done{false};
    void process_block(audio_callback_cx_t*) override {
      if (done) return;
      size = ad_buffer_size(dev);
      start = ad_start(dev, &other) ? 1 : 0;
      ad_stop_sync(dev, self_registered);
      done = true;
    }
  } asking;
  asking.dev = dev;
  asking.self_registered = &cb;
  ASSERT_TRUE(ad_start(dev, &asking));  // a second callback on a started device: no command

  stream.request(1, 64, 0, 2, 0);
  ASSERT_TRUE(stream.read(5s));  // the block ended and was answered: no deadlock
  EXPECT_TRUE(asking.done);
  EXPECT_EQ(asking.size, 0);
  EXPECT_EQ(asking.start, 0);
  EXPECT_TRUE(log.contains("adc.pipe.cpp, a request (opcode " + std::to_string(ipc::cmd_ad_buffer_size) +
                           ") on a channel thread of the feeder client is refused"));
  EXPECT_TRUE(log.contains("adc.pipe.cpp, ad_start on a channel thread of the feeder client is refused"));
  EXPECT_TRUE(log.contains("adc.pipe.cpp, ad_stop_sync on a channel thread of the feeder client is refused"));
  EXPECT_FALSE(peer.next(0, 200ms)) << "a frame reached the feeder";
  // Both callbacks are still registered: the next block runs them both.
  const int before = cb.blocks;
  stream.request(2, 64, 0, 2, 0);
  ASSERT_TRUE(stream.read(5s));
  EXPECT_EQ(cb.blocks, before + 1);
  ad_stop_sync(dev, &asking);
  ad_stop_sync(dev, &cb);
}

TEST(adc_scripted, the_stream_answers_good_requests_and_drops_bad_ones) {
  log_capture_t log;
  started_t s;
  ASSERT_TRUE(s.started);
  auto& [peer, stream, cb, dev, started] = s;
  auto ready = peer.next(ipc::cmd_ad_stream_ready);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->body(), json({{"dev_id", "1"}}));

  // A good request: the reply carries the inputs back, the ticket and the time bits unchanged.
  const uint64_t nan_bits = 0x7ff8dead0000beefull;
  stream.request(41, 128, 2, 2, nan_bits);
  auto reply = stream.read();
  ASSERT_TRUE(reply);
  ipc::cmd_samples_t r;
  ASSERT_EQ(ipc::cmd_samples_check(reinterpret_cast<const ipc::cmd_hdr_t*>(reply->bytes.data()), &r),
            ipc::cmd_samples_error_e::none);
  EXPECT_EQ(r.flags, ipc::cmd_flag_reply);
  EXPECT_EQ(r.ticket_id, 41u);
  EXPECT_EQ(r.frames, 128u);
  EXPECT_EQ(r.channels, 2u);
  EXPECT_EQ(r.out_channels, 0u);
  EXPECT_EQ(r.sample_time, nan_bits);
  const float* ch1 = ipc::cmd_samples_channel(reinterpret_cast<const ipc::cmd_hdr_t*>(reply->bytes.data()), 1);
  EXPECT_EQ(ch1[5], 1005.0f);

  // Bad frames get no reply and leave the stream in step.
  struct bad_t {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  auto frame_of = [](uint32_t size, uint16_t opcode, uint32_t frames, uint32_t channels) {
    std::vector<uint8_t> b(std::max<uint32_t>(size, 12), 0);
    const ipc::cmd_hdr_t h{size, opcode, ipc::cmd_flag_sync, 7};
    std::memcpy(b.data(), &h, sizeof h);
    if (size >= 20) {
      std::memcpy(b.data() + 12, &frames, 4);
      std::memcpy(b.data() + 16, &channels, 4);
    }
    return b;
  };
  const bad_t bad[] = {
      {"short", frame_of(20, ipc::cmd_samples, 1, 0)},
      {"frames above the bound", frame_of(32 + 4 * 70000, ipc::cmd_samples, 70000, 1)},
      {"size that does not match", frame_of(32 + 4 * 128, ipc::cmd_samples, 128, 2)},
      {"another opcode", frame_of(12, ipc::cmd_resync_device, 0, 0)},
  };
  for (const auto& b : bad) stream.raw_for_tests(b.bytes);
  stream.request(42, 64, 0, 2, 1);
  reply = stream.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->hdr.ticket_id, 42u);
  EXPECT_TRUE(log.contains("cmd_samples_parse wrong cmd size: 20"));
  EXPECT_TRUE(log.contains("unexpected command arrived on audio processing thread code: 291"));

  // No output wanted: the reply is the bare 32 bytes.
  stream.request(43, 64, 2, 0, 1);
  reply = stream.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->hdr.size, 32u);

  // Two callbacks are summed; when one is left and writes nothing, the reply is silence, never
  // the last mixed block.
  test_callback_t second;
  cb.mode = test_callback_t::constant;
  second.mode = test_callback_t::constant;
  second.value = 2.0f;
  ASSERT_TRUE(ad_start(dev, &second));
  EXPECT_FALSE(ad_start(dev, &second));
  EXPECT_TRUE(log.contains("the device already started with ac:"));
  stream.request(44, 16, 1, 2, 1);
  reply = stream.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(ipc::cmd_samples_channel(reinterpret_cast<const ipc::cmd_hdr_t*>(reply->bytes.data()), 1)[15], 3.0f);
  ad_stop_sync(dev, &second);
  test_callback_t stranger;
  ad_stop_sync(dev, &stranger);  // not registered: the device runs on
  EXPECT_TRUE(dev->started);
  cb.mode = test_callback_t::nothing;
  stream.request(45, 16, 1, 2, 1);
  reply = stream.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(ipc::cmd_samples_channel(reinterpret_cast<const ipc::cmd_hdr_t*>(reply->bytes.data()), 0)[0], 0.0f);

  // A callback that throws still leaves the feeder with its reply.
  cb.mode = test_callback_t::throws;
  stream.request(48, 16, 1, 2, 1);
  reply = stream.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->hdr.ticket_id, 48u);
  EXPECT_TRUE(log.contains("a device callback threw: callback fault"));
  cb.mode = test_callback_t::nothing;

  // A change of the block length, and a rate event, ask for real-time priority again.
  auto& receiver = *dev->receiver;
  const uint32_t raises = receiver.m_priority_raises;
  stream.request(46, 32, 1, 2, 1);
  ASSERT_TRUE(stream.read());
  EXPECT_EQ(receiver.m_priority_raises, raises + 1);
  peer.event(ipc::cmd_audio_device_changed, {{"dev_id", "1"}, {"ch_flags", 0x2}, {"sr", 96000}});
  for (int i = 0; i < 1000 && receiver.m_priority_set; ++i) std::this_thread::sleep_for(5ms);
  stream.request(47, 32, 1, 2, 1);
  ASSERT_TRUE(stream.read());
  EXPECT_EQ(receiver.m_priority_raises, raises + 2);

  // Stopping sends the stop request and is not logged as a broken stream.
  ad_stop_sync(dev, &cb);
  EXPECT_FALSE(dev->started);
  EXPECT_FALSE(dev->stream_endpoint);
  EXPECT_FALSE(log.contains("ad_event_sink_t::on_cmd_connection_broken"));
  EXPECT_FALSE(stream.read(5s));
}

TEST(adc_scripted, a_frame_beyond_the_frame_limit_breaks_the_stream) {
  log_capture_t log;
  started_t s;
  ASSERT_TRUE(s.started);
  auto& [peer, stream, cb, dev, started] = s;
  const ipc::cmd_hdr_t huge{ipc::cmd_frame_size_max + 1, ipc::cmd_samples, ipc::cmd_flag_sync, 1};
  stream.raw_for_tests(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&huge),
                                            reinterpret_cast<const uint8_t*>(&huge) + sizeof huge));
  for (int i = 0; i < 500 && !log.contains("ad_event_sink_t::on_cmd_connection_broken"); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.contains("ad_event_sink_t::on_cmd_connection_broken, feeder process is dead"));
  ad_stop_sync(dev, &cb);  // still answered: the control channel is fine
  EXPECT_FALSE(dev->started);
}

TEST(adc_scripted, a_started_device_dropped_by_a_list_event_is_cleaned_up_on_the_delivery_thread) {
  log_capture_t log;
  scripted_peer_t peer;
  stream_peer_t stream;
  serve_start(peer, stream);
  std::atomic<int> on_delivery{0}, elsewhere{0};
  adc_cleanup_probe_for_tests = [&](const ad_cx_t&) {
    (adm_deliver_change_t::instance().on_delivery_thread() ? on_delivery : elsewhere)++;
  };
  test_callback_t cb;
  std::weak_ptr<ad_cx_t> weak;
  {
    auto dev = one_device(peer, {{"dev_id", "1"}, {"sr", 48000}});
    ASSERT_TRUE(ad_start(dev, &cb));
    weak = dev;  // like the engine, keep only a weak reference
  }
  peer.event(ipc::cmd_audio_device_list_changed, json::array());
  auto stop = std::async(std::launch::async, [&] {
    for (int i = 0; i < 1000 && !weak.expired(); ++i) std::this_thread::sleep_for(10ms);
  });
  stop.get();
  adm_deliver_change_t::instance().drain();
  adc_cleanup_probe_for_tests = nullptr;
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(on_delivery, 1);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_FALSE(stream.read(5s));  // its stream is closed
  EXPECT_FALSE(log.contains("refused"));
}

TEST(adc_scripted, two_managers_starting_the_same_device_id_keep_their_own_streams) {
  log_capture_t log;
  scripted_peer_t peer_a, peer_b;
  stream_peer_t stream_a, stream_b;
  serve_start(peer_a, stream_a);
  serve_start(peer_b, stream_b);
  auto dev_a = one_device(peer_a, {{"dev_id", "5"}, {"sr", 48000}});
  auto dev_b = one_device(peer_b, {{"dev_id", "5"}, {"sr", 48000}});
  test_callback_t cb_a, cb_b;
  cb_a.mode = test_callback_t::constant;
  cb_b.mode = test_callback_t::constant;
  cb_b.value = 2.0f;
  for (int round = 0; round < 5; ++round) {
    auto a = std::async(std::launch::async, [&] { return ad_start(dev_a, &cb_a); });
    auto b = std::async(std::launch::async, [&] { return ad_start(dev_b, &cb_b); });
    ASSERT_TRUE(a.get());
    ASSERT_TRUE(b.get());
    stream_a.request(1, 8, 0, 1, 0);
    stream_b.request(1, 8, 0, 1, 0);
    auto ra = stream_a.read(), rb = stream_b.read();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ipc::cmd_samples_channel(reinterpret_cast<const ipc::cmd_hdr_t*>(ra->bytes.data()), 0)[0], 1.0f);
    EXPECT_EQ(ipc::cmd_samples_channel(reinterpret_cast<const ipc::cmd_hdr_t*>(rb->bytes.data()), 0)[0], 2.0f);
    ad_stop_sync(dev_a, &cb_a);
    ad_stop_sync(dev_b, &cb_b);
  }
}

TEST(adc_scripted, the_last_reference_dropped_during_a_block_waits_for_that_block_only) {
  log_capture_t log;
  scripted_peer_t peer;
  stream_peer_t stream;
  serve_start(peer, stream);
  // Blocks in its first call until released, then checks that its device is still whole.
  struct holding_callback_t : audio_callback_it {
    std::promise<void> entered, release;
    std::atomic<bool> device_whole{false};
    void process_block(audio_callback_cx_t* cx) override {
      entered.set_value();
      release.get_future().wait();
      device_whole = cx->device != nullptr && cx->device->dev_id == "1";
    }
  } cb;
  auto dev = one_device(peer, {{"dev_id", "1"}, {"sr", 48000}});
  ASSERT_TRUE(ad_start(dev, &cb));
  peer.event(ipc::cmd_audio_device_list_changed, json::array());  // the table lets go
  for (int i = 0; i < 1000 && dev.use_count() > 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(dev.use_count(), 1);
  stream.request(1, 16, 0, 1, 0);
  cb.entered.get_future().wait();
  auto drop = std::async(std::launch::async, [&] { dev.reset(); });  // the last reference
  EXPECT_EQ(drop.wait_for(200ms), std::future_status::timeout);      // the clean-up waits for the block
  cb.release.set_value();
  drop.get();
  EXPECT_TRUE(cb.device_whole);
  EXPECT_TRUE(stream.read());  // the block's reply still went out
}
