// The WASAPI back-end on fake system objects: enumeration and the endpoint map.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.h"
#include "tests/shared/log_file_capture.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_fakes.h"

namespace {
class wasapi_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_system = std::make_unique<wasapi_fakes::system_t>();
    wasapi::install_system(m_system.get());
  }
  void TearDown() override {
    wasapi::install_system(nullptr);
    m_system.reset();
  }
  std::vector<wasapi_fakes::endpoint_t>& endpoints() { return m_system->enumerator->endpoints; }
  std::unique_ptr<wasapi_fakes::system_t> m_system;
};

std::vector<std::string> names(const std::vector<std::shared_ptr<wasapi::ad_cx_t>>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(wasapi::ad_name(d));
  return out;
}
}  // namespace

TEST_F(wasapi_fixture, listing_by_direction_in_id_order_without_the_endpoints_that_fail) {
  endpoints() = {
      {L"{c}", L"Capture C", eCapture},
      {L"{b}", L"Render B", eRender},
      {L"{a}", L"Capture A", eCapture},
      {L"{d}", L"Item fails", eRender, 48000, 2, true, false},
      {L"{e}", L"GetId fails", eCapture, 48000, 2, false, true},
      {L"{f}", std::nullopt, eRender, 44100},
  };
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  EXPECT_EQ(names(wasapi::adm_enum(adm, true)), (std::vector<std::string>{"Capture A", "Capture C"}));
  const auto render = wasapi::adm_enum(adm, false);
  EXPECT_EQ(names(render), (std::vector<std::string>{"Render B", ""}));  // {f} has no readable name
  ASSERT_EQ(render.size(), 2u);
  EXPECT_EQ(wasapi::ad_sample_rate(render[1]), 44100.0);
  EXPECT_EQ(wasapi::ad_name(nullptr), "None");
}

TEST_F(wasapi_fixture, two_threads_resolving_one_new_id_end_with_one_context) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  endpoints() = {{L"{new}", L"Plugged in", eRender}};
  m_system->enumerator->get_device_rendezvous = 2;  // both resolve before either inserts
  std::shared_ptr<wasapi::ad_cx_t> a, b;
  std::thread ta([&] { a = wasapi::find_or_create(adm, L"{new}", nullptr); });
  std::thread tb([&] { b = wasapi::find_or_create(adm, L"{new}", nullptr); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(wasapi::adm_enum(adm, false).size(), 1u);
  EXPECT_EQ(m_system->enumerator->get_device_calls, 2);  // both resolved it; the first insert won
}

TEST_F(wasapi_fixture, an_endpoint_without_a_wave_device_has_no_filter) {
  endpoints() = {{L"{r}", L"Render", eRender}};
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  auto dev = wasapi::adm_enum(adm, false).at(0);
  IMMDevice* device = wasapi::get_mm_device(*dev);
  ASSERT_NE(device, nullptr);
  log_file_capture_t log;
  EXPECT_EQ(wasapi::find_wave_device(*dev, device), L"");
  device->Release();
  EXPECT_NE(log.text().find("audio_devices.win.wasapi, find_wave_device - cannot match IMMDevice to WaveOut one, giving up"),
            std::string::npos);
}

TEST_F(wasapi_fixture, an_unknown_id_resolves_to_nothing) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  EXPECT_FALSE(wasapi::find_or_create(adm, L"{gone}", nullptr));
  EXPECT_TRUE(wasapi::adm_enum(adm, false).empty());
}
