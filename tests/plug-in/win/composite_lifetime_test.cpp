// The composite manager released last on each thread that can hold it: a thread of the host, the
// feeder client's delivery thread and the WASAPI dispatch worker inside a notification, a WASAPI
// stream thread inside a block. Whichever it is, the WASAPI manager's window goes on the thread
// that made it (a wake-up posted after finds nothing) and its class with it, the shared feeder
// ends with the last manager, and the next manager works.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/devices/audio_devices.h"
#include "plug-in/feeder_client/adc.deliver_change.h"
#include "plug-in/feeder_client/adc.pipe.h"
#include "plug-in/win/audio_devices.win.comp.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "tests/feeder/asio/asio_feeder_peer.h"
#include "tests/plug-in/feeder_client/adc_win_fixture.h"
#include "tests/plug-in/win/message_pump.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_engine_fakes.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_fakes.h"

namespace {

// Drops the manager it holds when a notification or a block reaches it.
struct dropping_holder_t : audio_device_change_it, audio_callback_it {
  void audio_device_list_changed(const std::shared_ptr<adm_cx_t>&) override { drop(); }
  void process_block(audio_callback_cx_t*) override { drop(); }
  void drop() {
    if (held) held.reset(), dropped = true;
  }
  std::shared_ptr<adm_cx_t> held;
  std::atomic<bool> dropped{false};
};

enum class last_on_e { host_thread, delivery_thread, dispatch_worker, stream_thread };

const char* text(last_on_e on) {
  switch (on) {
    case last_on_e::host_thread: return "a thread of the host";
    case last_on_e::delivery_thread: return "the delivery thread";
    case last_on_e::dispatch_worker: return "the WASAPI dispatch worker";
    case last_on_e::stream_thread: return "a WASAPI stream thread";
  }
  return "?";
}

class composite_lifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    asio_test::clear_registry();
    wasapi::install_system(&m_system);
    m_engine = std::make_shared<wasapi_fakes::engine_t>();
    wasapi_fakes::endpoint_t e{L"{r1}", L"Speakers", eRender};
    e.engine = m_engine;
    m_system.enumerator->endpoints = {e};
    m_system.filters[L"{r1}"] = {wasapi_fakes::pin_t{}};
  }
  void TearDown() override {
    wasapi::install_system(nullptr);
    asio_test::clear_registry();
  }

  adc_win_test::feeder_of_the_build_t m_feeder_path;
  wasapi_fakes::system_t m_system;
  std::shared_ptr<wasapi_fakes::engine_t> m_engine;
};

}  // namespace

TEST_F(composite_lifetime, released_last_on_any_thread_its_windows_go_on_their_own_thread_and_the_next_works) {
  for (const last_on_e on : {last_on_e::host_thread, last_on_e::delivery_thread, last_on_e::dispatch_worker,
                             last_on_e::stream_thread}) {
    SCOPED_TRACE(text(on));
    auto adm = adm_create();
    ASSERT_TRUE(adm);
    dropping_holder_t holder;
    adm_subscribe(adm, &holder);
    const HWND window = adm->wasapi->window.window();
    ASSERT_TRUE(::IsWindow(window));
    wchar_t class_name[128] = {};
    ASSERT_GT(::GetClassNameW(window, class_name, 128), 0);
    HANDLE feeder = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(adm->feeder->feeder_pid.load()));
    ASSERT_NE(feeder, nullptr);
    std::shared_ptr<ad_cx_t> dev;
    switch (on) {
      case last_on_e::host_thread:
        std::thread([adm = std::move(adm)]() mutable { adm.reset(); }).join();
        break;
      case last_on_e::delivery_thread: {
        holder.held = std::move(adm);
        std::shared_ptr<asio::adm_cx_t> backend = holder.held->feeder;
        asio::adm_deliver_change_t::instance().dispatch([backend] {
          backend->subscribers.notify([&](asio::audio_device_change_it* s) { s->audio_device_list_changed(backend); });
        });
        break;
      }
      case last_on_e::dispatch_worker: {
        holder.held = std::move(adm);
        std::shared_ptr<wasapi::adm_cx_t> backend = holder.held->wasapi;
        backend->dispatch->post([weak = std::weak_ptr<wasapi::adm_cx_t>(backend)] {
          if (auto b = weak.lock())
            b->subscribers.notify([&](wasapi::audio_device_change_it* s) { s->audio_device_list_changed(b); });
        });
        break;
      }
      case last_on_e::stream_thread: {
        for (const auto& d : adm_enum(adm, false))
          if (ad_name(d) == "WASAPI: Speakers") dev = d;
        ASSERT_TRUE(dev);
        holder.held = std::move(adm);
        ASSERT_TRUE(ad_start(dev, &holder));
        m_engine->run_clock();
        break;
      }
    }
    // The WASAPI manager's window goes when this thread dispatches; a wake-up finds nothing then.
    EXPECT_TRUE(win_test::pump_until([&] { return !::IsWindow(window); }));
    EXPECT_TRUE(on == last_on_e::host_thread || holder.dropped);
    EXPECT_FALSE(::PostMessageW(window, WM_USER, 0, 0));
    WNDCLASSW wc{};
    EXPECT_FALSE(::GetClassInfoW(::GetModuleHandleW(nullptr), class_name, &wc)) << "the window class is still registered";
    EXPECT_EQ(::WaitForSingleObject(feeder, 10000), WAIT_OBJECT_0) << "the shared feeder outlived the last manager";
    ::CloseHandle(feeder);
    if (on == last_on_e::stream_thread) {
      EXPECT_TRUE(win_test::pump_until([&] { return m_engine->started_clients() == 0; }));  // its streams stopped
      m_engine->stop_clock();
    }
    dev.reset();
    {
      auto next = adm_create();
      ASSERT_TRUE(next);
      std::vector<std::string> names;
      for (const auto& d : adm_enum(next, false)) names.push_back(ad_name(d));
      EXPECT_EQ(names, std::vector<std::string>{"WASAPI: Speakers"});
    }
    EXPECT_TRUE(win_test::pump_until([] { return true; }));
  }
}
