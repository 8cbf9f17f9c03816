// The WASAPI manager owns a window and a COM initialisation of the thread that made it: whichever
// thread drops the last reference, the manager is destroyed on that thread (or, when that thread
// has ended, where the last reference went), its window goes with it, and the next manager works.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.h"
#include "tests/plug-in/win/message_pump.h"
#include "tests/plug-in/win/wasapi_fakes/notification_thread.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_engine_fakes.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_fakes.h"

namespace {
using namespace std::chrono_literals;

// Drops the manager it holds from its first block on the stream thread.
struct dropping_callback_t final : wasapi::audio_callback_it {
  void process_block(wasapi::audio_callback_cx_t*) override {
    if (held) held.reset(), dropped = true;
  }
  std::shared_ptr<wasapi::adm_cx_t> held;
  std::atomic<bool> dropped{false};
};

class wasapi_lifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    m_system = std::make_unique<wasapi_fakes::system_t>();
    wasapi::install_system(m_system.get());
    m_engine = std::make_shared<wasapi_fakes::engine_t>();
    wasapi_fakes::endpoint_t e{L"{s}", L"Speakers"};
    e.engine = m_engine;
    m_system->filters[L"{s}"] = {wasapi_fakes::pin_t{}};
    m_system->enumerator->endpoints = {e};
  }
  void TearDown() override {
    wasapi::install_system(nullptr);
    m_system.reset();
  }
  bool registered() { return release_all(m_system->enumerator->registered()) > 0; }
  static size_t release_all(const std::vector<IMMNotificationClient*>& clients) {
    for (auto* c : clients) c->Release();
    return clients.size();
  }
  static bool pump_until(const std::function<bool()>& done) { return win_test::pump_until(done); }
  // The manager is gone on this thread, its window with it, and a new one lists the endpoint.
  void expect_gone_here(HWND window) {
    ASSERT_TRUE(pump_until([&] { return !registered(); }));
    EXPECT_EQ(m_system->enumerator->unregistered_on, ::GetCurrentThreadId());
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_FALSE(::PostMessageW(window, WM_USER, 0, 0));  // nothing left to wake
    auto next = wasapi::adm_create();
    ASSERT_TRUE(next);
    EXPECT_NE(next->window.window(), nullptr);
    EXPECT_EQ(wasapi::adm_enum(next, false).size(), 1u);
  }

  std::unique_ptr<wasapi_fakes::system_t> m_system;
  std::shared_ptr<wasapi_fakes::engine_t> m_engine;
};
}  // namespace

TEST_F(wasapi_lifetime, released_last_on_a_thread_of_the_host_it_goes_on_its_own_thread) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  const HWND window = adm->window.window();
  std::thread([adm = std::move(adm)]() mutable { adm.reset(); }).join();
  EXPECT_TRUE(registered());  // not before this thread dispatches
  expect_gone_here(window);
}

TEST_F(wasapi_lifetime, released_last_on_its_dispatch_worker_it_goes_on_its_own_thread) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  const HWND window = adm->window.window();
  std::atomic<bool> dropped{false};
  auto dispatch = adm->dispatch;
  dispatch->post([adm = std::move(adm), &dropped]() mutable {
    adm.reset();
    dropped = true;
  });
  dispatch.reset();
  ASSERT_TRUE(pump_until([&] { return dropped.load(); }));
  expect_gone_here(window);
}

TEST_F(wasapi_lifetime, released_last_on_a_stream_thread_it_goes_on_its_own_thread) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  const HWND window = adm->window.window();
  auto devices = wasapi::adm_enum(adm, false);
  ASSERT_EQ(devices.size(), 1u);
  dropping_callback_t callback;
  ASSERT_TRUE(wasapi::ad_start(devices[0], &callback));
  devices.clear();  // the manager's map is the endpoint's last holder
  callback.held = std::move(adm);
  m_engine->run_clock();
  ASSERT_TRUE(pump_until([&] { return callback.dropped.load(); }));
  expect_gone_here(window);
  EXPECT_TRUE(pump_until([&] { return m_engine->started_clients() == 0; }));  // its streams stopped with it
  m_engine->stop_clock();
}

TEST_F(wasapi_lifetime, made_on_a_thread_that_has_ended_it_goes_where_released) {
  std::shared_ptr<wasapi::adm_cx_t> adm;
  std::thread([&] { adm = wasapi::adm_create(); }).join();
  ASSERT_TRUE(adm);
  const HWND window = adm->window.window();
  adm.reset();
  EXPECT_FALSE(registered());  // at once: no thread of its own is left to do it
  expect_gone_here(window);
}
