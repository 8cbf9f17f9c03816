// The composite device manager over the real tarnel-feeder.exe with the test ASIO driver
// registered in the prefix, and the WASAPI back-end on its fake system objects.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plug-in/devices/audio_devices.h"
#include "plug-in/feeder_client/adc.pipe.h"
#include "plug-in/win/audio_devices.win.comp.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "tests/feeder/asio/asio_feeder_peer.h"
#include "tests/feeder/asio/asio_test_config.h"
#include "tests/plug-in/feeder_client/adc_win_fixture.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_engine_fakes.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_fakes.h"

namespace {

constexpr const char* driver_name = "Tarnel Test A";

struct listener_t : audio_device_change_it {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::shared_ptr<ad_cx_t>> changed;
  std::vector<unsigned> flags;
  void audio_device_changed(const std::shared_ptr<adm_cx_t>&, const std::shared_ptr<ad_cx_t>& ad, unsigned f) override {
    std::lock_guard lock(mutex);
    changed.push_back(ad);
    flags.push_back(f);
    cv.notify_all();
  }
};

// Takes a block as the engine's device sink does: only from the device it started.
struct engine_sink_t : audio_callback_it {
  std::mutex mutex;
  std::condition_variable cv;
  const ad_cx_t* expected = nullptr;
  int accepted = 0, refused = 0, frames = 0;
  float returned = 0;
  void process_block(audio_callback_cx_t* cx) override {
    std::lock_guard lock(mutex);
    if (cx->device != expected) {
      ++refused;
      return;
    }
    ++accepted;
    frames = cx->frames;
    if (cx->num_inputs > 0 && cx->inputs[0][0] != 0.0f) returned = cx->inputs[0][0];
    for (int c = 0; c < cx->num_outputs; ++c)
      for (int i = 0; i < cx->frames; ++i) cx->outputs[c][i] = 0.5f;
    cv.notify_all();
  }
};

std::vector<std::string> names(const std::vector<std::shared_ptr<ad_cx_t>>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(ad_name(d));
  return out;
}

std::shared_ptr<ad_cx_t> named(const std::vector<std::shared_ptr<ad_cx_t>>& list, const std::string& name) {
  for (const auto& d : list)
    if (ad_name(d) == name) return d;
  return {};
}

bool is_live(adm_cx_t& adm, const std::shared_ptr<ad_cx_t>& dev) {
  std::shared_lock lock(adm.device_lock);
  return adm.live.count(dev) != 0;
}

class composite_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    asio_test::clear_registry();
    wasapi::install_system(&m_system);
  }
  void TearDown() override {
    if (m_adm) adm_unsubscribe(m_adm, &m_listener);  // the feeder's last listener: it stops
    m_adm.reset();
    wasapi::install_system(nullptr);
    asio_test::clear_registry();
  }
  void register_loopback() {
    asio_test::register_driver(L"Tarnel Test A", test_asio_clsid_text(0), L"Tarnel Test A",
                               asio_test::with(asio_test::loopback_config(driver_name), {{"clock", "free"}}));
  }
  // The composite manager with the fixture's listener subscribed.
  void create() {
    m_adm = adm_create();
    ASSERT_TRUE(m_adm);
    adm_subscribe(m_adm, &m_listener);
  }
  std::vector<wasapi_fakes::endpoint_t>& endpoints() { return m_system.enumerator->endpoints; }

  adc_win_test::feeder_of_the_build_t m_feeder_path;
  wasapi_fakes::system_t m_system;
  listener_t m_listener;
  std::shared_ptr<adm_cx_t> m_adm;
};

}  // namespace

TEST_F(composite_fixture, without_an_asio_driver_only_the_capture_endpoints_are_inputs) {
  endpoints() = {{L"{c1}", L"Mic", eCapture}, {L"{r1}", L"Speakers", eRender}, {L"{c2}", L"Line In", eCapture}};
  create();
  EXPECT_EQ(names(adm_enum(m_adm, true)), (std::vector<std::string>{"WASAPI: Mic", "WASAPI: Line In"}));
}

TEST_F(composite_fixture, one_name_in_both_back_ends_is_listed_once_per_prefix_and_enumeration_keeps_the_objects) {
  register_loopback();
  endpoints() = {{L"{r1}", std::wstring(L"Tarnel Test A"), eRender}};
  create();
  const auto first = adm_enum(m_adm, false);
  EXPECT_EQ(names(first), (std::vector<std::string>{"ASIO: Tarnel Test A", "WASAPI: Tarnel Test A"}));
  EXPECT_EQ(adm_enum(m_adm, false), first);  // the same objects, in the same order
}

TEST_F(composite_fixture, a_held_device_that_its_back_end_dropped_is_unknown_and_leaves_the_live_set) {
  endpoints() = {{L"{r1}", L"Speakers", eRender}};
  create();
  auto held = adm_enum(m_adm, false).at(0);
  EXPECT_EQ(ad_name(held), "WASAPI: Speakers");
  {
    // What the back-end does when the endpoint goes away: its map lets go of the context.
    std::unique_lock lock(m_adm->wasapi->devices_mutex);
    m_adm->wasapi->devices.clear();
  }
  EXPECT_TRUE(is_live(*m_adm, held));
  EXPECT_EQ(ad_name(held), "Unknown");
  EXPECT_FALSE(is_live(*m_adm, held));
  EXPECT_EQ(ad_sample_rate(held), 0.0);
  EXPECT_EQ(ad_sample_rates(held), std::vector<double>{});
  engine_sink_t sink;
  EXPECT_FALSE(ad_start(held, &sink));
  EXPECT_TRUE(held->callbacks.empty());  // the failed start took its forwarder back
}

TEST_F(composite_fixture, a_second_start_of_a_registered_callback_answers_false_without_a_back_end_call) {
  endpoints() = {{L"{r1}", L"Speakers", eRender}};
  create();
  auto dev = adm_enum(m_adm, false).at(0);
  engine_sink_t registered, other;
  dev->callbacks[&registered] = std::make_shared<comp_audio_callback_t>(m_adm, &registered);
  const int before = m_system.enumerator->get_device_calls;
  EXPECT_FALSE(ad_start(dev, &registered));
  EXPECT_EQ(m_system.enumerator->get_device_calls, before);
  EXPECT_EQ(dev->callbacks.size(), 1u);
  // Another callback reaches the back-end (whose fake endpoint has no shared-mode stream).
  EXPECT_FALSE(ad_start(dev, &other));
  EXPECT_GT(m_system.enumerator->get_device_calls, before);
  EXPECT_EQ(dev->callbacks.size(), 1u);
  dev->callbacks.clear();
}

TEST_F(composite_fixture, a_notification_of_a_device_never_seen_reaches_the_listener_with_a_new_composite_device) {
  endpoints() = {{L"{r1}", L"Speakers", eRender}};
  create();
  ASSERT_EQ(adm_enum(m_adm, false).size(), 1u);
  endpoints().push_back({L"{r2}", L"Headphones", eRender});
  std::shared_ptr<wasapi::adm_cx_t> backend = m_adm->wasapi;
  auto fresh = wasapi::find_or_create(backend, L"{r2}", nullptr);
  ASSERT_TRUE(fresh);
  backend->subscribers.notify(
      [&](wasapi::audio_device_change_it* s) { s->audio_device_changed(backend, fresh, ch_name); });
  std::shared_ptr<ad_cx_t> got;
  {
    std::lock_guard lock(m_listener.mutex);
    ASSERT_EQ(m_listener.changed.size(), 1u);
    got = m_listener.changed[0];
    EXPECT_EQ(m_listener.flags[0], unsigned(ch_name));
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(ad_name(got), "WASAPI: Headphones");
  EXPECT_TRUE(is_live(*m_adm, got));
  EXPECT_EQ(named(adm_enum(m_adm, false), "WASAPI: Headphones"), got);  // the one the listener got

  // A second subscription of the listener keeps its one forwarder; one unsubscribe ends it.
  adm_subscribe(m_adm, &m_listener);
  auto notify = [&] {
    backend->subscribers.notify([&](wasapi::audio_device_change_it* s) { s->audio_device_changed(backend, fresh, ch_name); });
  };
  notify();
  adm_unsubscribe(m_adm, &m_listener);
  notify();
  std::lock_guard lock(m_listener.mutex);
  EXPECT_EQ(m_listener.changed.size(), 2u);
  adm_subscribe(m_adm, &m_listener);  // for the fixture's unsubscribe
}

TEST_F(composite_fixture, a_feeder_event_of_a_device_never_listed_reaches_the_listener_with_a_new_composite_device) {
  register_loopback();
  create();
  // The shared feeder manager lists it; the composite has not.
  auto backend = asio::adm_enum(asio::adm_create(), false).at(0);
  struct : asio::audio_callback_it {
    void process_block(asio::audio_callback_cx_t*) override {}
  } silent;
  ASSERT_TRUE(asio::ad_start(backend, &silent));  // the feeder tells its clients of the start
  std::shared_ptr<ad_cx_t> got;
  {
    std::unique_lock lock(m_listener.mutex);
    ASSERT_TRUE(m_listener.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !m_listener.changed.empty(); }));
    got = m_listener.changed[0];
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->feeder.lock(), backend);
  EXPECT_EQ(ad_name(got), "ASIO: Tarnel Test A");
  EXPECT_EQ(ad_sample_rate(got), 48000.0);
  EXPECT_EQ(named(adm_enum(m_adm, false), "ASIO: Tarnel Test A"), got);
  asio::ad_stop_sync(backend, &silent);
}

TEST_F(composite_fixture, a_feeder_device_delivers_its_blocks_with_the_composite_device) {
  register_loopback();
  create();
  auto dev = named(adm_enum(m_adm, false), "ASIO: Tarnel Test A");
  ASSERT_TRUE(dev);
  EXPECT_EQ(ad_num_input_channels(dev), 2);
  EXPECT_EQ(ad_sample_rate(dev), 48000.0);
  engine_sink_t sink;
  sink.expected = dev.get();
  ASSERT_TRUE(ad_start(dev, &sink));
  EXPECT_FALSE(ad_start(dev, &sink));  // registered already
  {
    std::unique_lock lock(sink.mutex);
    EXPECT_TRUE(sink.cv.wait_for(lock, std::chrono::seconds(20), [&] { return sink.accepted >= 20 && sink.returned != 0; }));
    EXPECT_EQ(sink.refused, 0);
    EXPECT_EQ(sink.frames, 480);
    EXPECT_EQ(sink.returned, 0.5f);  // what it wrote came back through the loopback
  }
  {
    // The feeder device has one callback: the composite's forwarder, registered once.
    auto backend = dev->feeder.lock();
    ASSERT_TRUE(backend);
    std::lock_guard lock(backend->callbacks_mutex);
    EXPECT_EQ(backend->callbacks.size(), 1u);
  }
  ad_stop_sync(dev, &sink);
  int at_stop;
  {
    std::lock_guard lock(sink.mutex);
    at_stop = sink.accepted;
  }
  ::Sleep(100);
  std::lock_guard lock(sink.mutex);
  EXPECT_EQ(sink.accepted, at_stop);  // none after the stop returned
}

TEST_F(composite_fixture, two_managers_share_one_feeder_that_ends_with_the_last_listener) {
  create();
  auto second = adm_create();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->feeder, m_adm->feeder);
  EXPECT_NE(second->wasapi, m_adm->wasapi);  // one WASAPI manager per composite
  listener_t other;
  adm_subscribe(second, &other);
  HANDLE feeder = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(m_adm->feeder->feeder_pid));
  ASSERT_NE(feeder, nullptr);
  adm_unsubscribe(m_adm, &m_listener);
  EXPECT_EQ(::WaitForSingleObject(feeder, 200), WAIT_TIMEOUT);  // the other instance still listens
  adm_unsubscribe(second, &other);
  EXPECT_EQ(::WaitForSingleObject(feeder, 1000), WAIT_OBJECT_0);
  ::CloseHandle(feeder);
  m_adm.reset();
}

TEST_F(composite_fixture, without_a_feeder_the_manager_is_empty_though_wasapi_works) {
  {
    // Stops a feeder that a manager of this process may still hold.
    struct : asio::audio_device_change_it {
    } last;
    auto shared = asio::adm_create();
    asio::adm_subscribe(shared, &last);
    asio::adm_unsubscribe(shared, &last);
  }
  asio::adm_subprocess_set_feeder_path_for_tests(L"C:\\nowhere\\tarnel-feeder.exe");
  endpoints() = {{L"{r1}", L"Speakers", eRender}};
  EXPECT_TRUE(wasapi::adm_create());
  EXPECT_FALSE(adm_create());
}

TEST_F(composite_fixture, a_wasapi_endpoint_streams_through_the_composite_with_the_composite_device) {
  auto engine = std::make_shared<wasapi_fakes::engine_t>();
  wasapi_fakes::endpoint_t e{L"{r1}", L"Speakers", eRender};
  e.engine = engine;
  endpoints() = {e};
  m_system.filters[L"{r1}"] = {wasapi_fakes::pin_t{}};
  create();
  auto dev = named(adm_enum(m_adm, false), "WASAPI: Speakers");
  ASSERT_TRUE(dev);
  EXPECT_EQ(ad_num_output_channels(dev), 2);
  engine_sink_t sink;
  sink.expected = dev.get();
  ASSERT_TRUE(ad_start(dev, &sink));
  engine->run_clock();
  {
    std::unique_lock lock(sink.mutex);
    EXPECT_TRUE(sink.cv.wait_for(lock, std::chrono::seconds(10), [&] { return sink.accepted >= 3; }));
    EXPECT_EQ(sink.refused, 0);
    EXPECT_EQ(sink.frames, 480);
  }
  ad_stop_sync(dev, &sink);
  engine->stop_clock();
  EXPECT_EQ(engine->started_clients(), 0);
  // What the sink wrote reached the endpoint's buffer, interleaved.
  const auto rendered = engine->rendered();
  ASSERT_GE(rendered.size(), 960u);
  EXPECT_EQ(rendered[0], 0.5f);
  EXPECT_EQ(rendered[1], 0.5f);
}

// A host that destroys an instance without unsubscribing first: the shared feeder, which the
// other instances keep, must not keep the gone instance's forwarder.
TEST_F(composite_fixture, a_manager_destroyed_with_a_listener_leaves_no_forwarder_in_the_shared_feeder) {
  create();
  auto shared = m_adm->feeder;
  auto count = [&] {
    int n = 0;
    shared->subscribers.notify([&](asio::audio_device_change_it*) { ++n; });
    return n;
  };
  EXPECT_EQ(count(), 1);
  listener_t gone;
  {
    auto other = adm_create();
    ASSERT_TRUE(other);
    adm_subscribe(other, &gone);
    EXPECT_EQ(count(), 2);
  }
  EXPECT_EQ(count(), 1);
  std::lock_guard lock(gone.mutex);
  EXPECT_TRUE(gone.changed.empty());
}

// A listener that subscribes another listener from inside a notification, while another thread
// unsubscribes it (a host closing an editor while a device change is delivered).
TEST_F(composite_fixture, a_listener_may_subscribe_from_inside_a_notification_while_it_is_unsubscribed) {
  endpoints() = {{L"{r1}", L"Speakers", eRender}};
  create();
  listener_t second;
  std::promise<void> entered, release;
  struct nesting_t : audio_device_change_it {
    std::function<void()> inside;
    void audio_device_list_changed(const std::shared_ptr<adm_cx_t>&) override { inside(); }
  } nesting;
  nesting.inside = [&, fut = release.get_future().share()] {
    entered.set_value();
    fut.wait();
    adm_subscribe(m_adm, &second);
  };
  adm_subscribe(m_adm, &nesting);
  std::shared_ptr<wasapi::adm_cx_t> backend = m_adm->wasapi;
  std::thread delivery([&] {
    backend->subscribers.notify([&](wasapi::audio_device_change_it* s) { s->audio_device_list_changed(backend); });
  });
  entered.get_future().wait();
  auto unsubscribed = std::async(std::launch::async, [&] { adm_unsubscribe(m_adm, &nesting); });
  // Let the unsubscribe reach its wait for the running notification, then let the listener on.
  EXPECT_EQ(unsubscribed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  if (unsubscribed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the unsubscribe and the listener wait for each other";
    ::TerminateProcess(::GetCurrentProcess(), 1);  // two threads are stuck for good
  }
  delivery.join();
  adm_unsubscribe(m_adm, &second);
}
