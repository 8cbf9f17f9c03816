// The WASAPI back-end's streams and buffer sizes on a fake audio engine: starts and stops, the
// period fall-back and the retries, the engine-period watcher, packets in both directions, the
// sizes offered and the size applied.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.h"
#include "plug-in/win/audio_devices.win.wasapi.stream.h"
#include "tests/log_capture.h"
#include "tests/plug-in/win/thread_names.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_engine_fakes.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_fakes.h"

namespace {
using namespace std::chrono_literals;
using wasapi_fakes::call_e;

// Returns as soon as `done`; the limit only tells a hang. The longest wait of the code here is the
// period detector's 2 s: 20 s is ten of them, which no slow machine needs.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A callback that keeps every block: frames, the thread, the input samples; writes a ramp.
struct recorder_t final : wasapi::audio_callback_it {
  struct block_t {
    int frames, inputs, outputs;
    DWORD thread;
    std::string thread_name;
    std::vector<std::vector<float>> samples;  // per input channel
  };
  void process_block(wasapi::audio_callback_cx_t* cx) override {
    block_t b{cx->frames, cx->num_inputs, cx->num_outputs, ::GetCurrentThreadId(), wasapi_fakes::current_thread_name(), {}};
    for (int c = 0; c < cx->num_inputs; ++c) b.samples.emplace_back(cx->inputs[c], cx->inputs[c] + cx->frames);
    for (int c = 0; c < cx->num_outputs; ++c)
      for (int k = 0; k < cx->frames; ++k) cx->outputs[c][k] = float(c * 1000 + k);
    std::lock_guard lock(mutex);
    blocks.push_back(std::move(b));
  }
  std::vector<block_t> copy() {
    std::lock_guard lock(mutex);
    return blocks;
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return blocks.size();
  }
  std::mutex mutex;
  std::vector<block_t> blocks;
};

struct listener_t final : wasapi::audio_device_change_it {
  struct change_t {
    uint32_t flags;
    DWORD thread;
    std::string thread_name;
  };
  void audio_device_changed(const std::shared_ptr<wasapi::adm_cx_t>&, const std::shared_ptr<wasapi::ad_cx_t>&,
                            uint32_t flags) override {
    std::lock_guard lock(mutex);
    changes.push_back({flags, ::GetCurrentThreadId(), wasapi_fakes::current_thread_name()});
  }
  std::vector<change_t> copy() {
    std::lock_guard lock(mutex);
    return changes;
  }
  int count(uint32_t flags) {
    int n = 0;
    for (const auto& c : copy()) n += c.flags == flags;
    return n;
  }
  std::mutex mutex;
  std::vector<change_t> changes;
};

class wasapi_stream_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_system = std::make_unique<wasapi_fakes::system_t>();
    wasapi::install_system(m_system.get());
  }
  void TearDown() override {
    m_engine->stop_clock();
    if (m_adm) wasapi::adm_unsubscribe(m_adm, &m_listener);
    m_adm.reset();
    wasapi::install_system(nullptr);
    m_system.reset();
  }
  // The one endpoint of the test, render or capture, with its filter and the fake engine.
  std::shared_ptr<wasapi::ad_cx_t> endpoint(EDataFlow flow = eRender, uint16_t channels = 2, uint32_t rate = 48000) {
    wasapi_fakes::endpoint_t e{L"{e}", flow == eRender ? L"Render" : L"Capture", flow, rate, channels};
    e.engine = m_engine;
    m_system->enumerator->endpoints = {e};
    wasapi_fakes::pin_t pin;
    pin.flow = flow == eRender ? 1 : 2;
    m_system->filters[L"{e}"] = {pin};
    m_adm = wasapi::adm_create();
    wasapi::adm_subscribe(m_adm, &m_listener);
    return wasapi::adm_enum(m_adm, flow == eCapture).at(0);
  }
  std::vector<uint32_t> init_periods() {
    std::vector<uint32_t> out;
    for (const auto& r : m_engine->inits()) out.push_back(r.period);
    return out;
  }

  std::unique_ptr<wasapi_fakes::system_t> m_system;
  std::shared_ptr<wasapi_fakes::engine_t> m_engine = std::make_shared<wasapi_fakes::engine_t>();
  std::shared_ptr<wasapi::adm_cx_t> m_adm;
  listener_t m_listener;
};
}  // namespace

TEST_F(wasapi_stream_fixture, each_callback_gets_one_stream_with_two_threads_of_its_own) {
  auto dev = endpoint();
  recorder_t a, b;
  const int before = count_named("ad_audio_process_thread: Render");
  ASSERT_TRUE(wasapi::ad_start(dev, &a));
  {
    log_capture_t log;
    EXPECT_FALSE(wasapi::ad_start(dev, &a));
    EXPECT_TRUE(log.contains("audio_devices.win.wasapi, ad_start - device is started already"));
  }
  ASSERT_TRUE(wasapi::ad_start(dev, &b));
  EXPECT_EQ(m_engine->started_clients(), 2);
  EXPECT_TRUE(wait_until([&] {
    return count_named("ad_audio_process_thread: Render") == before + 2 &&
           count_named("ad_buffer_change_detecting_thread: Render") == 2;
  }));
  EXPECT_EQ(m_system->joins, 4);  // every thread joined "Pro Audio"
  EXPECT_EQ(wasapi::ad_latency(dev), 480);  // 10 ms at 48000 Hz
  // The engine took the float format; each client had set the category Other and format matching.
  const auto inits = m_engine->inits();
  ASSERT_EQ(inits.size(), 2u);
  for (const auto& r : inits) {
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.rate, 48000u);
    ASSERT_TRUE(r.properties);
    EXPECT_EQ(r.properties->eCategory, AudioCategory_Other);
    EXPECT_EQ(r.properties->Options, AUDCLNT_STREAMOPTIONS_MATCH_FORMAT);
    EXPECT_FALSE(r.properties->bIsOffload);  // the engine cannot offload
  }

  m_engine->run_clock();  // one event per 10 ms period
  ASSERT_TRUE(wait_until([&] { return a.count() >= 3 && b.count() >= 3; }));
  m_engine->stop_clock();
  const auto ba = a.copy()[0], bb = b.copy()[0];
  EXPECT_NE(ba.thread, bb.thread);
  EXPECT_EQ(ba.thread_name, "ad_audio_process_thread: Render");
  EXPECT_EQ(ba.frames, 480);
  EXPECT_EQ(ba.outputs, 2);
  EXPECT_EQ(ba.inputs, 0);

  wasapi::ad_stop_sync(dev, &a);
  EXPECT_EQ(m_engine->started_clients(), 1);
  wasapi::ad_stop_sync(dev, &a);  // nothing left to stop
  wasapi::ad_stop_sync(dev, &b);
  EXPECT_EQ(m_engine->started_clients(), 0);
  EXPECT_TRUE(wait_until([&] { return count_named("ad_buffer_change_detecting_thread: Render") == 0; }));
  EXPECT_EQ(m_listener.copy().size(), 0u);  // both ran at the period asked for
}

TEST_F(wasapi_stream_fixture, a_refused_period_gives_a_stream_at_the_engines_period) {
  auto dev = endpoint();
  dev->requested_buffer_size = 256;  // asked for earlier
  m_engine->script(call_e::initialize_shared_audio_stream, {AUDCLNT_E_INVALID_DEVICE_PERIOD});
  recorder_t a;
  ASSERT_TRUE(wasapi::ad_start(dev, &a));
  EXPECT_EQ(init_periods(), (std::vector<uint32_t>{256, 480}));  // the refusal, the fall-back
  EXPECT_EQ(dev->requested_buffer_size, 480u);
  EXPECT_EQ(wasapi::ad_buffer_size(dev), 480);
  ASSERT_TRUE(wait_until([&] { return m_listener.count(0x18) == 1; }));
  for (const auto& c : m_listener.copy())
    if (c.flags == 0x18) {
      EXPECT_EQ(c.thread_name, "adm.dispatch_t");
    }
  wasapi::ad_stop_sync(dev, &a);
}

TEST_F(wasapi_stream_fixture, invalidations_are_retried_five_times_in_all) {
  struct case_t {
    call_e call;
    int invalidations;
    bool started;
  };
  const case_t cases[] = {
      {call_e::initialize_shared_audio_stream, 4, true},
      {call_e::initialize_shared_audio_stream, 5, false},
      {call_e::set_event_handle, 5, false},
      {call_e::start, 5, false},
  };
  auto dev = endpoint();
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.invalidations);
    m_engine->script(c.call, std::vector<HRESULT>(size_t(c.invalidations), AUDCLNT_E_DEVICE_INVALIDATED));
    log_capture_t log;
    recorder_t a;
    EXPECT_EQ(wasapi::ad_start(dev, &a), c.started);
    EXPECT_EQ(log.contains("audio_devices.win.wasapi, ad_prepare_stream maximum number of retries(5) with "
                           "AUDCLNT_E_DEVICE_INVALIDATED reached. Giving up"),
              !c.started);
    wasapi::ad_stop_sync(dev, &a);
    EXPECT_EQ(m_engine->started_clients(), 0);
  }
  m_engine->script(call_e::get_current_shared_mode_engine_period, std::vector<HRESULT>(5, AUDCLNT_E_DEVICE_INVALIDATED));
  log_capture_t log;
  EXPECT_EQ(wasapi::fetch_shared_engine_bs(*dev), 0u);
  EXPECT_TRUE(log.contains("audio_devices.win.wasapi, fetch_shared_engine_bs maximum number of retries(5) with "
                           "AUDCLNT_E_DEVICE_INVALIDATED reached. Giving up"));
}

TEST_F(wasapi_stream_fixture, an_engine_period_changed_by_another_application_is_reported_once_per_stream) {
  auto dev = endpoint();
  recorder_t a, b;
  ASSERT_TRUE(wasapi::ad_start(dev, &a));
  ASSERT_TRUE(wasapi::ad_start(dev, &b));
  m_engine->current_period = 256;
  EXPECT_TRUE(wait_until([&] { return m_listener.count(0x18) == 2; }));
  for (const auto& c : m_listener.copy()) EXPECT_EQ(c.thread_name, "adm.dispatch_t");
  int detectors = 0;
  for (const auto& name : m_engine->period_callers()) detectors += name == "ad_buffer_change_detecting_thread: Render";
  EXPECT_EQ(detectors, 2);
  EXPECT_EQ(wasapi::ad_buffer_size(dev), 256);
  // The streams go on at the period they were made with.
  m_engine->tick();
  ASSERT_TRUE(wait_until([&] { return a.count() == 1 && b.count() == 1; }));
  EXPECT_EQ(a.copy()[0].frames, 480);
  EXPECT_EQ(m_listener.count(0x18), 2);
  wasapi::ad_stop_sync(dev, &a);
  wasapi::ad_stop_sync(dev, &b);
}

TEST_F(wasapi_stream_fixture, render_packets_are_interleaved_and_a_full_buffer_gives_an_empty_block) {
  auto dev = endpoint(eRender, 2);
  recorder_t a;
  ASSERT_TRUE(wasapi::ad_start(dev, &a));
  m_engine->padding = 400;
  m_engine->tick();
  // 80 free frames of 2 channels, released after the callback returned.
  ASSERT_TRUE(wait_until([&] { return m_engine->rendered().size() == 160u; }));
  const std::vector<float> words = m_engine->rendered();
  for (int k = 0; k < 80; ++k)
    for (int c = 0; c < 2; ++c) ASSERT_EQ(words[size_t(k * 2 + c)], float(c * 1000 + k));
  m_engine->padding = 480;
  m_engine->tick();
  ASSERT_TRUE(wait_until([&] { return a.count() == 2; }));
  EXPECT_EQ(a.copy()[1].frames, 0);
  EXPECT_EQ(a.copy()[1].outputs, 2);
  wasapi::ad_stop_sync(dev, &a);
}

TEST_F(wasapi_stream_fixture, queued_capture_packets_give_one_block_each_in_order_deinterleaved) {
  auto dev = endpoint(eCapture, 3);
  ASSERT_EQ(wasapi::ad_num_input_channels(dev), 3);
  const uint32_t sizes[] = {480, 100, 7};
  for (uint32_t p = 0; p < 3; ++p) {
    std::vector<float> words(size_t(sizes[p]) * 3);
    for (size_t w = 0; w < words.size(); ++w) words[w] = float(p * 100000 + w);
    m_engine->queue_packet(std::move(words), sizes[p]);
  }
  recorder_t a;
  ASSERT_TRUE(wasapi::ad_start(dev, &a));
  m_engine->tick();
  ASSERT_TRUE(wait_until([&] { return a.count() == 3; }));
  const auto blocks = a.copy();
  for (uint32_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(blocks[p].frames, int(sizes[p]));
    ASSERT_EQ(blocks[p].inputs, 3);
    EXPECT_EQ(blocks[p].outputs, 0);
    for (uint32_t k = 0; k < sizes[p]; ++k)
      for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(blocks[p].samples[c][k], float(p * 100000 + k * 3 + c));
  }
  wasapi::ad_stop_sync(dev, &a);
}

TEST_F(wasapi_stream_fixture, buffer_sizes_from_the_engine_periods) {
  auto dev = endpoint(eRender, 2, 44100);
  EXPECT_EQ(wasapi::ad_buffer_sizes(dev, 0), (std::vector<int>{128, 256, 480, 512, 1024}));
  EXPECT_EQ(m_engine->period_query_rate, 44100u);  // rate 0: the endpoint's own
  wasapi::ad_buffer_sizes(dev, 96000);
  EXPECT_EQ(m_engine->period_query_rate, 96000u);

  m_engine->fundamental_period = 0;  // no table sizes, and no division by it
  EXPECT_EQ(wasapi::ad_buffer_sizes(dev, 0), (std::vector<int>{128, 480, 1024}));

  // Refused, then refused again after the client properties: only the current size is left.
  m_engine->script(call_e::get_shared_mode_engine_period, {E_NOTIMPL, E_NOTIMPL});
  log_capture_t log;
  EXPECT_EQ(wasapi::ad_buffer_sizes(dev, 0), std::vector<int>{480});
  EXPECT_TRUE(log.contains("audio_devices.win.wasapi, ad_buffer_sizes, b1 - GetSharedModeEnginePeriod hr: 0x80004001"));
  m_engine->script(call_e::get_current_shared_mode_engine_period, {E_NOTIMPL});
  m_engine->script(call_e::get_shared_mode_engine_period, {E_NOTIMPL});
  m_engine->script(call_e::set_client_properties, {E_FAIL});
  EXPECT_TRUE(wasapi::ad_buffer_sizes(dev, 0).empty());
  EXPECT_TRUE(log.contains("audio_devices.win.wasapi, ad_buffer_sizes, b2 - GetSharedModeEnginePeriod hr: 0x80004001"));
}

TEST_F(wasapi_stream_fixture, a_new_size_without_streams_is_tried_on_a_client_of_its_own) {
  auto dev = endpoint();
  m_engine->current_period = 512;
  EXPECT_EQ(wasapi::ad_buffer_size(dev), 512);  // nothing requested: the engine's current period
  EXPECT_TRUE(wasapi::ad_set_buffer_size(dev, 512));
  EXPECT_TRUE(init_periods().empty());
  EXPECT_TRUE(m_listener.copy().empty());

  EXPECT_TRUE(wasapi::ad_set_buffer_size(dev, 256));
  EXPECT_EQ(init_periods(), std::vector<uint32_t>{256});
  EXPECT_EQ(m_engine->started_clients(), 0);  // the trial client is never started
  ASSERT_EQ(m_listener.copy().size(), 1u);
  EXPECT_EQ(m_listener.copy()[0].flags, 0x8u);
  EXPECT_EQ(m_listener.copy()[0].thread, ::GetCurrentThreadId());
  EXPECT_EQ(wasapi::ad_buffer_size(dev), 256);

  EXPECT_FALSE(wasapi::ad_set_buffer_size(dev, 100));  // not a period of the engine
  EXPECT_EQ(init_periods(), (std::vector<uint32_t>{256, 100}));
  EXPECT_EQ(m_listener.copy().size(), 1u);
  EXPECT_EQ(wasapi::ad_buffer_size(dev), 100);  // still requested
}

TEST_F(wasapi_stream_fixture, a_new_size_restarts_every_stream_in_its_place) {
  auto dev = endpoint();
  recorder_t a, b;
  ASSERT_TRUE(wasapi::ad_start(dev, &a));
  ASSERT_TRUE(wasapi::ad_start(dev, &b));
  ASSERT_TRUE(wasapi::ad_set_buffer_size(dev, 256));
  EXPECT_EQ(init_periods(), (std::vector<uint32_t>{480, 480, 256, 256}));
  ASSERT_EQ(dev->streams.size(), 2u);
  EXPECT_EQ(dev->streams.at(&a)->period, 256);
  EXPECT_EQ(dev->streams.at(&b)->period, 256);
  EXPECT_EQ(m_engine->started_clients(), 2);  // the old streams stopped
  ASSERT_EQ(m_listener.copy().size(), 1u);
  EXPECT_EQ(m_listener.copy()[0].flags, 0x8u);
  EXPECT_EQ(m_listener.copy()[0].thread, ::GetCurrentThreadId());
  m_engine->tick();
  ASSERT_TRUE(wait_until([&] { return a.count() == 1 && b.count() == 1; }));
  EXPECT_EQ(a.copy()[0].frames, 256);
  EXPECT_EQ(b.copy()[0].frames, 256);
  wasapi::ad_stop_sync(dev, &a);
  wasapi::ad_stop_sync(dev, &b);
}

TEST_F(wasapi_stream_fixture, an_endpoint_last_held_by_its_stream_thread_stops_its_streams_there) {
  // The callback holds the stream thread inside its event until every other holder of the
  // endpoint is gone; the thread's own reference is then the last one.
  struct holding_t final : wasapi::audio_callback_it {
    void process_block(wasapi::audio_callback_cx_t*) override {
      std::unique_lock lock(mutex);
      inside = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false, released = false;
  } callback;
  std::weak_ptr<wasapi::ad_cx_t> weak;
  {
    auto dev = endpoint();
    weak = dev;
    ASSERT_TRUE(wasapi::ad_start(dev, &callback));
  }
  m_engine->tick();
  {
    std::unique_lock lock(callback.mutex);
    ASSERT_TRUE(callback.cv.wait_for(lock, 2s, [&] { return callback.inside; }));
  }
  wasapi::adm_unsubscribe(m_adm, &m_listener);
  m_adm.reset();  // drops the map's reference
  EXPECT_FALSE(weak.expired());
  {
    std::lock_guard lock(callback.mutex);
    callback.released = true;
  }
  callback.cv.notify_all();
  EXPECT_TRUE(wait_until([&] { return weak.expired() && m_engine->started_clients() == 0; }));
  EXPECT_TRUE(wait_until([&] { return count_named("ad_audio_process_thread: Render") == 0; }));
}

TEST_F(wasapi_stream_fixture, streams_at_different_periods_report_the_smallest) {
  auto dev = endpoint();
  recorder_t a, b;
  ASSERT_TRUE(wasapi::ad_start(dev, &a));
  ASSERT_TRUE(wasapi::ad_start(dev, &b));
  dev->requested_buffer_size = 1024;  // a request does not count while streams run
  EXPECT_EQ(wasapi::ad_buffer_size(dev), 480);
  dev->streams.at(&b)->period = 256;  // as the detecting thread stores a new engine period
  EXPECT_EQ(wasapi::ad_buffer_size(dev), 256);
  wasapi::ad_stop_sync(dev, &b);
  EXPECT_EQ(wasapi::ad_buffer_size(dev), 480);
  wasapi::ad_stop_sync(dev, &a);
  EXPECT_EQ(wasapi::ad_buffer_size(dev), 1024);
}

// A wait that fails (its handles closed under the thread) is not retried at once for ever: each
// thread backs off and ends after a few failures in a row, with two log lines, not thousands.
TEST_F(wasapi_stream_fixture, a_thread_whose_wait_keeps_failing_ends_after_a_few_tries) {
  struct case_t {
    const char* what;
    LPTHREAD_START_ROUTINE body;
  };
  for (const case_t& c : {case_t{"stream thread", &wasapi::ad_audio_process_proc},
                          case_t{"detecting thread", &wasapi::ad_buffer_change_detecting_thread}}) {
    SCOPED_TRACE(c.what);
    log_capture_t log;
    auto* stream = new wasapi::ad_stream_cx_t;  // kept when the thread never ends
    HANDLE thread = ::CreateThread(nullptr, 0, c.body, stream, 0, nullptr);  // every event handle null
    ASSERT_NE(thread, nullptr);
    const bool ended = ::WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    ::CloseHandle(thread);
    EXPECT_TRUE(ended);
    if (!ended) continue;
    delete stream;
    EXPECT_EQ(log.count(" failed with code: "), 1) << log.text();
    EXPECT_EQ(log.count("waits failed in a row, the stream ends"), 1);
  }
}
