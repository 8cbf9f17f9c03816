// The WASAPI back-end on wine's own audio objects, with the build's ALSA null sink as the device,
// and notes on what wine 8 lacks, which the product tests meet with fakes: these notes check the
// environment, not the product, and tell when a wine update makes a fake stand in for nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.h"
#include "plug-in/win/audio_devices.win.wasapi.system.h"
#include "plug-in/win/device_io.win32.h"
#include "plug-in/win/policy_config.win32.h"
#include "tests/log_capture.h"

namespace {
std::vector<std::string> names(const std::vector<std::shared_ptr<wasapi::ad_cx_t>>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(wasapi::ad_name(d));
  return out;
}
}  // namespace

TEST(wasapi_wine_smoke, endpoints_of_the_null_sink) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  const auto outputs = wasapi::adm_enum(adm, false);
  const auto inputs = wasapi::adm_enum(adm, true);
  EXPECT_EQ(names(outputs), std::vector<std::string>{"Out: default"});
  EXPECT_EQ(names(inputs), std::vector<std::string>{"In: default"});
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(wasapi::ad_sample_rate(outputs[0]), 48000.0);
  EXPECT_EQ(wasapi::ad_name(nullptr), "None");
}

TEST(wasapi_wine_smoke, the_render_endpoint_has_a_wave_device_whose_path_cannot_be_opened) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  const auto outputs = wasapi::adm_enum(adm, false);
  ASSERT_EQ(outputs.size(), 1u);
  IMMDevice* device = wasapi::get_mm_device(*outputs[0]);
  ASSERT_NE(device, nullptr);
  const std::wstring path = wasapi::find_wave_device(*outputs[0], device);
  device->Release();
  ASSERT_FALSE(path.empty());
  uint32_t error = 0;
  EXPECT_EQ(wasapi::system().open_filter(path.c_str(), &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, 2u);
}

TEST(wasapi_wine_smoke, no_channels_without_an_openable_filter) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  const auto outputs = wasapi::adm_enum(adm, false);
  ASSERT_EQ(outputs.size(), 1u);
  log_capture_t log;
  EXPECT_EQ(wasapi::ad_num_output_channels(outputs[0]), 0);
  const std::string text = log.text();
  EXPECT_NE(text.find("audio_devices.win.wasapi, CreateFileW cannot open "), std::string::npos) << text;
  EXPECT_NE(text.find(", GetLastError: 2"), std::string::npos);
}

TEST(wasapi_wine_smoke, a_thread_in_the_multithreaded_apartment_keeps_it) {
  ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  {
    auto adm = wasapi::adm_create();
    ASSERT_TRUE(adm);
  }
  // The manager's destruction did not uninitialise this thread's COM.
  EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  ::CoUninitialize();
  ::CoUninitialize();
}

namespace {
struct silent_callback_t final : wasapi::audio_callback_it {
  void process_block(wasapi::audio_callback_cx_t*) override {}
};
}  // namespace

TEST(wasapi_wine_smoke, no_engine_periods_and_no_stream_without_the_shared_stream_call) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  const auto outputs = wasapi::adm_enum(adm, false);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(wasapi::ad_buffer_sizes(outputs[0], 0).empty());
  log_capture_t log;
  silent_callback_t callback;
  EXPECT_FALSE(wasapi::ad_start(outputs[0], &callback));
  EXPECT_TRUE(log.contains("audio_devices.win.wasapi, ad_prepare_stream,1 InitializeSharedAudioStream failed hr: 0x80004001"))
      << log.text();
  wasapi::ad_stop_sync(outputs[0], &callback);
}

TEST(wine_lacks, the_audio_policy_object) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  IPolicyConfig* policy = nullptr;
  EXPECT_EQ(wasapi::system().create_policy_config(&policy), HRESULT(0x80040154));  // REGDB_E_CLASSNOTREG
  EXPECT_EQ(policy, nullptr);
  ::CoUninitialize();
}

TEST(wine_lacks, the_tarnel_io_driver_interface) {
  EXPECT_FALSE(device_io_create()->open({0x18EBD930, 0x83EE, 0x11EC, {0xA8, 0xA3, 0x02, 0x42, 0xAC, 0x12, 0x00, 0x02}}));
}

// Run by its own ctest entry, with a HOME that has no .asoundrc: wine's audio driver finds no device.
TEST(wasapi_wine_no_sound_device, no_endpoints) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  EXPECT_TRUE(wasapi::adm_enum(adm, false).empty());
  EXPECT_TRUE(wasapi::adm_enum(adm, true).empty());
}
