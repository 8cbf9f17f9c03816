// The WASAPI manager's notification client, driven by the fake enumerator's system notification
// thread: what each notification does to the endpoint map, what reaches the subscribers, and on
// which thread.
#include <windows.h>
#include <functiondiscoverykeys_devpkey.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.h"
#include "plug-in/win/audio_devices.win.wasapi.notify.h"
#include "tests/log_capture.h"
#include "tests/plug-in/win/thread_names.h"
#include "tests/plug-in/win/message_pump.h"
#include "tests/plug-in/win/wasapi_fakes/notification_thread.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_engine_fakes.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_fakes.h"

namespace {
using namespace std::chrono_literals;
using wasapi_fakes::endpoint_t;

struct event_t {
  bool list = false;  // audio_device_list_changed, else audio_device_changed
  uint32_t flags = 0;
  std::shared_ptr<wasapi::ad_cx_t> device;
  DWORD thread = 0;
  std::string thread_name;
  double rate = 0;   // of the device, when the notification ran
  int channels = 0;  // of the device, when the notification ran
  int probed = -1;   // what the recorder's probe answered when the notification ran
};

class recorder_t : public wasapi::audio_device_change_it {
 public:
  bool throws = false;
  std::function<int()> probe;  // asked at every notification

  void audio_device_list_changed(const std::shared_ptr<wasapi::adm_cx_t>&) override {
    record(event_t{true, 0, nullptr, ::GetCurrentThreadId(), current_thread_name()});
  }
  void audio_device_changed(const std::shared_ptr<wasapi::adm_cx_t>&, const std::shared_ptr<wasapi::ad_cx_t>& dev,
                            uint32_t flags) override {
    event_t e{false, flags, dev, ::GetCurrentThreadId(), current_thread_name()};
    if (dev) {
      e.rate = wasapi::ad_sample_rate(dev);
      e.channels = wasapi::ad_num_input_channels(dev) + wasapi::ad_num_output_channels(dev);
    }
    record(std::move(e));
  }
  // Waits (at most 2 s) until `n` events have come.
  std::vector<event_t> wait_for(size_t n) {
    std::unique_lock lock(m_mutex);
    m_condition.wait_for(lock, 2s, [&] { return m_events.size() >= n; });
    return m_events;
  }
  std::vector<event_t> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }

 private:
  void record(event_t e) {
    if (probe) e.probed = probe();
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::move(e));
    }
    m_condition.notify_all();
    if (throws) throw std::runtime_error("listener failed");
  }
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::vector<event_t> m_events;
};

class wasapi_notify : public ::testing::Test {
 protected:
  void SetUp() override {
    m_system = std::make_unique<wasapi_fakes::system_t>();
    wasapi::install_system(m_system.get());
    m_system_thread = std::make_unique<wasapi_fakes::notification_thread_t>(m_system->enumerator);
  }
  void TearDown() override {
    drop_manager();
    m_system_thread.reset();
    wasapi::install_system(nullptr);
    m_system.reset();
  }

  // A manager over `list`, made on this thread (which runs its window), with the recorder subscribed.
  void create(std::vector<endpoint_t> list) {
    drop_manager();
    endpoints() = std::move(list);
    m_adm = wasapi::adm_create();
    ASSERT_TRUE(m_adm);
    wasapi::adm_subscribe(m_adm, &m_recorder);
  }
  // The manager goes on this thread, which made its window: first the queued work that may
  // hold it runs out.
  void drop_manager() {
    if (m_adm) {
      settle();
      wasapi::adm_unsubscribe(m_adm, &m_recorder);
    }
    m_adm.reset();
    m_recorder.clear();
  }

  static bool pump_until(const std::function<bool()>& done) { return win_test::pump_until(done); }
  // Returns once what the dispatch worker had queued has run (the system's calls hand their work
  // to it), then the recorded events.
  std::vector<event_t> after_worker() {
    std::promise<void> worker_ran;
    m_adm->dispatch->post([&] { worker_ran.set_value(); });
    EXPECT_EQ(worker_ran.get_future().wait_for(2s), std::future_status::ready);
    return m_recorder.events();
  }
  // Returns once what the manager's window and its dispatch worker had queued has run.
  void settle() {
    bool window_ran = false;
    m_adm->window.post([&] { window_ran = true; });
    EXPECT_TRUE(pump_until([&] { return window_ran; }));
    std::promise<void> worker_ran;
    m_adm->dispatch->post([&] { worker_ran.set_value(); });
    EXPECT_EQ(worker_ran.get_future().wait_for(2s), std::future_status::ready);
  }

  std::vector<endpoint_t>& endpoints() { return m_system->enumerator->endpoints; }
  endpoint_t& endpoint(const std::wstring& id) {
    for (auto& e : endpoints())
      if (e.id == id) return e;
    throw std::logic_error("no such endpoint");
  }
  std::vector<std::string> listed(bool input) {
    std::vector<std::string> out;
    for (const auto& d : wasapi::adm_enum(m_adm, input)) out.push_back(wasapi::ad_name(d));
    return out;
  }
  std::shared_ptr<wasapi::ad_cx_t> listed_device(const std::string& name) {
    for (bool input : {false, true})
      for (const auto& d : wasapi::adm_enum(m_adm, input))
        if (wasapi::ad_name(d) == name) return d;
    return nullptr;
  }

  std::unique_ptr<wasapi_fakes::system_t> m_system;
  std::unique_ptr<wasapi_fakes::notification_thread_t> m_system_thread;
  std::shared_ptr<wasapi::adm_cx_t> m_adm;
  recorder_t m_recorder;
};

struct block_counter_t final : wasapi::audio_callback_it {
  void process_block(wasapi::audio_callback_cx_t*) override { ++blocks; }
  std::atomic<int> blocks{0};
};

endpoint_t inactive(endpoint_t e, DWORD state = DEVICE_STATE_DISABLED) {
  e.state = state;
  return e;
}
}  // namespace

TEST_F(wasapi_notify, the_manager_registers_its_client_and_unregisters_it_when_it_goes) {
  create({{L"{a}", L"A"}});
  auto clients = m_system->enumerator->registered();
  ASSERT_EQ(clients.size(), 1u);
  void* out = nullptr;
  EXPECT_EQ(clients[0]->QueryInterface(__uuidof(IMMNotificationClient), &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(clients[0]->QueryInterface(__uuidof(IMMDevice), &out), E_NOINTERFACE);
  drop_manager();
  EXPECT_TRUE(m_system->enumerator->registered().empty());
  // A call already under way when the manager went finds nothing to do.
  endpoints().push_back({L"{b}", L"B"});
  const int lookups = m_system->enumerator->get_device_calls;
  EXPECT_EQ(clients[0]->OnDeviceAdded(L"{b}"), S_OK);
  EXPECT_EQ(clients[0]->OnPropertyValueChanged(L"{b}", PKEY_AudioEngine_DeviceFormat), S_OK);
  clients[0]->Release();
  EXPECT_EQ(m_system->enumerator->get_device_calls, lookups);
}

TEST_F(wasapi_notify, an_endpoint_plugged_in_or_turning_active_is_announced_on_the_dispatch_thread_and_listed) {
  struct case_t {
    const char* what;
    bool added;
  };
  for (const case_t& c : {case_t{"added", true}, case_t{"turned active", false}}) {
    SCOPED_TRACE(c.what);
    create({{L"{a}", L"A"}, inactive({L"{b}", L"B"})});
    EXPECT_EQ(listed(false), std::vector<std::string>{"A"});  // not listed while disabled
    endpoint(L"{b}").state = DEVICE_STATE_ACTIVE;
    EXPECT_EQ(c.added ? m_system_thread->added(L"{b}") : m_system_thread->state_changed(L"{b}", DEVICE_STATE_ACTIVE), S_OK);
    const auto events = after_worker();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].list);
    EXPECT_EQ(events[0].thread_name, "adm.dispatch_t");
    EXPECT_EQ(listed(false), (std::vector<std::string>{"A", "B"}));
  }
}

TEST_F(wasapi_notify, an_endpoint_that_goes_leaves_the_map_on_the_worker_and_is_announced_on_the_window_thread) {
  struct case_t {
    const char* what;
    bool removed;
    DWORD state;
  };
  const case_t cases[] = {{"removed", true, 0},
                          {"unplugged", false, DEVICE_STATE_UNPLUGGED},
                          {"not present", false, DEVICE_STATE_NOTPRESENT},
                          {"disabled", false, DEVICE_STATE_DISABLED}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    create({{L"{a}", L"A", eCapture}, {L"{b}", L"B", eCapture}});
    const auto held = listed_device("B");
    EXPECT_EQ(c.removed ? m_system_thread->removed(L"{b}") : m_system_thread->state_changed(L"{b}", c.state), S_OK);
    EXPECT_TRUE(after_worker().empty());  // not before this thread runs the window
    EXPECT_EQ(listed(true), std::vector<std::string>{"A"});
    ASSERT_TRUE(pump_until([&] { return !m_recorder.events().empty(); }));
    const auto events = m_recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].list);
    EXPECT_EQ(events[0].thread, ::GetCurrentThreadId());
    EXPECT_EQ(wasapi::ad_name(held), "B");  // a held context outlives its removal
  }
}

TEST_F(wasapi_notify, an_endpoint_unplugged_while_streaming_has_its_stream_stopped_on_the_window_thread) {
  auto engine = std::make_shared<wasapi_fakes::engine_t>();
  endpoint_t e{L"{s}", L"Streaming"};
  e.engine = engine;
  m_system->filters[L"{s}"] = {wasapi_fakes::pin_t{}};
  create({e});
  const auto dev = listed_device("Streaming");
  ASSERT_TRUE(dev);
  block_counter_t callback;
  ASSERT_TRUE(wasapi::ad_start(dev, &callback));
  engine->run_clock();
  ASSERT_TRUE(pump_until([&] { return callback.blocks > 0; }));
  m_recorder.probe = [&] { return engine->started_clients(); };

  EXPECT_EQ(m_system_thread->state_changed(L"{s}", DEVICE_STATE_UNPLUGGED), S_OK);
  after_worker();
  EXPECT_TRUE(listed(false).empty());
  EXPECT_EQ(engine->started_clients(), 1);  // neither the system's thread nor the worker stops a stream
  ASSERT_TRUE(pump_until([&] { return !m_recorder.events().empty(); }));
  const auto events = m_recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].list);
  EXPECT_EQ(events[0].thread, ::GetCurrentThreadId());
  EXPECT_EQ(events[0].probed, 0);  // stopped before the subscribers heard of it
  const int blocks = callback.blocks;
  wasapi::ad_stop_sync(dev, &callback);  // nothing left to stop
  engine->stop_clock();
  EXPECT_EQ(callback.blocks, blocks);
}

TEST_F(wasapi_notify, an_endpoint_outside_the_map_that_goes_sends_nothing) {
  create({{L"{a}", L"A"}, inactive({L"{off}", L"Off"})});
  EXPECT_EQ(m_system_thread->state_changed(L"{off}", DEVICE_STATE_UNPLUGGED), S_OK);
  EXPECT_EQ(m_system_thread->state_changed(L"{unknown}", DEVICE_STATE_NOTPRESENT), S_OK);
  EXPECT_EQ(m_system_thread->removed(L"{unknown}"), S_OK);
  settle();
  EXPECT_TRUE(m_recorder.events().empty());
  EXPECT_EQ(listed(false), std::vector<std::string>{"A"});
}

TEST_F(wasapi_notify, a_new_default_endpoint_is_announced_for_the_multimedia_role_only) {
  struct case_t {
    EDataFlow flow;
    ERole role;
    const wchar_t* id;
    bool sent;
    const char* device;  // name of the device sent; nullptr: an empty device
  };
  const case_t cases[] = {
      {eRender, eConsole, L"{r}", false, nullptr},
      {eCapture, eCommunications, L"{c}", false, nullptr},
      {eRender, eMultimedia, L"{r}", true, "R"},
      {eCapture, eMultimedia, L"{c}", true, "C"},
      {eRender, eMultimedia, nullptr, true, nullptr},  // no default left
      {eRender, eMultimedia, L"{new}", true, "New"},   // not in the map yet
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << "flow " << c.flow << " role " << c.role << " device " << (c.device ? c.device : "-"));
    create({{L"{r}", L"R"}, {L"{c}", L"C", eCapture}});
    endpoints().push_back({L"{new}", L"New"});
    EXPECT_EQ(m_system_thread->default_changed(c.flow, c.role, c.id), S_OK);
    const auto events = after_worker();
    ASSERT_EQ(events.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    EXPECT_EQ(events[0].flags, 0x80u);
    EXPECT_EQ(events[0].thread_name, "adm.dispatch_t");
    if (c.device) {
      EXPECT_EQ(events[0].device, listed_device(c.device));
      EXPECT_TRUE(events[0].device);
    } else {
      EXPECT_FALSE(events[0].device);
    }
  }
}

TEST_F(wasapi_notify, a_new_device_format_is_re_read_then_announced_on_the_dispatch_thread) {
  struct case_t {
    EDataFlow flow;
    uint32_t pin_flow;
    uint32_t flags;
  };
  for (const case_t& c : {case_t{eRender, 1, 0x5e}, case_t{eCapture, 2, 0x3e}}) {
    SCOPED_TRACE(c.flags);
    endpoint_t e{L"{e}", L"Endpoint", c.flow, 48000, 2, false, false, {48000}};
    wasapi_fakes::pin_t pin;
    pin.flow = c.pin_flow;
    m_system->filters.clear();
    m_system->filters[L"{e}"] = {pin};
    create({e});
    const auto dev = listed_device("Endpoint");
    ASSERT_TRUE(dev);
    EXPECT_EQ(wasapi::ad_sample_rates(dev), std::vector<double>{48000});
    endpoint(L"{e}").rate = 44100;
    endpoint(L"{e}").channels = 1;
    endpoint(L"{e}").exclusive_rates = {44100, 96000};
    EXPECT_EQ(m_system_thread->property_changed(L"{e}", PKEY_AudioEngine_DeviceFormat), S_OK);
    const auto events = m_recorder.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].flags, c.flags);
    EXPECT_EQ(events[0].device, dev);
    EXPECT_EQ(events[0].thread_name, "adm.dispatch_t");
    EXPECT_EQ(events[0].rate, 44100.0);  // re-read before the notification
    EXPECT_EQ(events[0].channels, 1);
    EXPECT_EQ(wasapi::ad_sample_rates(dev), (std::vector<double>{44100, 96000}));
  }
}

TEST_F(wasapi_notify, property_changes) {
  create({{L"{a}", L"Active"}, {L"{d}", L"Disabled since"}});
  endpoint(L"{d}").state = DEVICE_STATE_DISABLED;
  endpoint(L"{a}").name = L"Renamed";
  log_capture_t log;

  // A display-name change: on the worker; the cached name is only re-read with the format.
  EXPECT_EQ(m_system_thread->property_changed(L"{a}", PKEY_Device_FriendlyName), S_OK);
  auto events = after_worker();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].flags, 0x1u);
  EXPECT_EQ(events[0].thread_name, "adm.dispatch_t");
  EXPECT_EQ(wasapi::ad_name(events[0].device), "Active");
  EXPECT_TRUE(log.contains("DeviceNotificationClientBase::OnPropertyValueChanged, dev_id: {a} propkey: "
                           "{A45C254E-DF1C-4EFD-8020-67D146A850E0},14"));
  m_recorder.clear();

  // Nothing for another key, for an endpoint that is no longer active, or for an unknown one.
  EXPECT_EQ(m_system_thread->property_changed(L"{a}", PKEY_Device_DeviceDesc), S_OK);
  for (const PROPERTYKEY& key : {PKEY_Device_FriendlyName, PKEY_AudioEngine_DeviceFormat}) {
    EXPECT_EQ(m_system_thread->property_changed(L"{d}", key), S_OK);
    EXPECT_EQ(m_system_thread->property_changed(L"{unknown}", key), S_OK);
  }
  settle();
  EXPECT_TRUE(m_recorder.events().empty());
  EXPECT_TRUE(log.contains("DeviceNotificationClientBase::OnPropertyValueChanged, GetDevice for id: {unknown}, failed "
                           "with hr: 0x80070490"));
}

TEST_F(wasapi_notify, a_listener_that_throws_never_reaches_the_system_thread) {
  create({{L"{a}", L"A"}});
  endpoints().push_back({L"{b}", L"B"});
  m_recorder.throws = true;
  log_capture_t log;
  EXPECT_EQ(m_system_thread->added(L"{b}"), S_OK);
  EXPECT_EQ(m_system_thread->default_changed(eRender, eMultimedia, L"{b}"), S_OK);
  EXPECT_EQ(m_system_thread->property_changed(L"{b}", PKEY_Device_FriendlyName), S_OK);
  EXPECT_EQ(after_worker().size(), 3u);
  EXPECT_EQ(log.count("exception: listener failed"), 3);
  m_recorder.throws = false;
  EXPECT_EQ(m_system_thread->state_changed(L"{b}", DEVICE_STATE_ACTIVE), S_OK);  // the worker goes on
  EXPECT_EQ(after_worker().size(), 4u);
}

// A listener that waits (as one that asks the feeder may) holds up neither the system's thread
// nor the discovery of the next endpoint's formats there.
TEST_F(wasapi_notify, the_system_thread_returns_while_a_listener_waits) {
  create({{L"{a}", L"A"}});
  endpoints().push_back({L"{b}", L"B"});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The listener is released only once both system calls have returned; on its own it gives up
  // after 5 s and says so.
  m_recorder.probe = [released] { return released.wait_for(5s) == std::future_status::ready ? 1 : 0; };
  EXPECT_EQ(m_system_thread->added(L"{b}"), S_OK);
  EXPECT_EQ(m_system_thread->default_changed(eRender, eMultimedia, L"{b}"), S_OK);
  release.set_value();
  const auto events = m_recorder.wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.probed, 1);
  m_recorder.probe = nullptr;
}
