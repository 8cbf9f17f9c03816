// The WASAPI back-end's production system seam against wine's own audio objects, with the build's
// ALSA null sink as the sound device.
#include <windows.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plug-in/win/audio_devices.win.wasapi.system.h"

namespace {
// Checks the real object behind wasapi::system() and the hook that replaces it. One test reads the
// id of the first active render endpoint, asks wave device 0 for its instance id and interface
// path, compares the ids and then tries to open the path. The other puts a counting fake behind
// wasapi::system() and takes it out again. COM must be up on the thread before the enumerator is
// created, which com_t sees to.
struct com_t {
  com_t() { ::CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~com_t() { ::CoUninitialize(); }
};

// A failed call or the lack of an active render endpoint gives an empty string; the enumerator
// stays the caller's to release.
std::wstring first_render_id(IMMDeviceEnumerator* enumerator) {
  std::wstring id;
  IMMDeviceCollection* list = nullptr;
  if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &list))) return id;
  UINT count = 0;
  IMMDevice* device = nullptr;
  if (SUCCEEDED(list->GetCount(&count)) && count > 0 && SUCCEEDED(list->Item(0, &device))) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(device->GetId(&text))) {
      id = text;
      ::CoTaskMemFree(text);
    }
    device->Release();
  }
  list->Release();
  return id;
}
}  // namespace

TEST(wasapi_system, wine_endpoint_matches_its_wave_device_whose_interface_cannot_be_opened) {
  com_t com;
  wasapi::system_it& sys = wasapi::system();
  IMMDeviceEnumerator* enumerator = nullptr;
  ASSERT_EQ(sys.create_enumerator(&enumerator), S_OK);
  const std::wstring id = first_render_id(enumerator);
  enumerator->Release();
  ASSERT_FALSE(id.empty());

  ASSERT_EQ(sys.wave_device_count(false), 1u);
  // wine's winmm writes this size as a whole DWORD_PTR (a ULONG here once overran the stack).
  DWORD_PTR size = 0;
  ASSERT_EQ(sys.wave_message(false, 0, 0x812 /* DRV_QUERYFUNCTIONINSTANCEIDSIZE */, reinterpret_cast<DWORD_PTR>(&size), 0),
            0u);
  // The size is in bytes and counts the terminator: an id of 55 characters gives (55 + 1) * 2 =
  // 112.
  ASSERT_EQ(size, (id.size() + 1) * 2);
  std::vector<wchar_t> instance(size / 2);
  ASSERT_EQ(sys.wave_message(false, 0, 0x811 /* DRV_QUERYFUNCTIONINSTANCEID */, reinterpret_cast<DWORD_PTR>(instance.data()),
                             size),
            0u);
  // Building the string from the pointer stops at the terminator, which would otherwise make the
  // vector one element longer than the id.
  EXPECT_EQ(std::wstring(instance.data()), id);

  DWORD_PTR path_size = 0;
  ASSERT_EQ(sys.wave_message(false, 0, 0x80D /* DRV_QUERYDEVICEINTERFACESIZE */, reinterpret_cast<DWORD_PTR>(&path_size), 0),
            0u);
  // The extra element stays zero, so the path is terminated even if the answer fills all of
  // path_size.
  std::vector<wchar_t> path(path_size / 2 + 1);
  ASSERT_EQ(sys.wave_message(false, 0, 0x80C /* DRV_QUERYDEVICEINTERFACE */, reinterpret_cast<DWORD_PTR>(path.data()),
                             path_size),
            0u);
  uint32_t error = 0;
  HANDLE filter = sys.open_filter(path.data(), &error);
  EXPECT_EQ(filter, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, 2u);
  sys.close_filter(filter);
}

namespace {
struct recording_system_t : wasapi::system_it {
  int enumerators = 0;
  HRESULT create_enumerator(IMMDeviceEnumerator** out) override {
    ++enumerators;
    *out = nullptr;
    return E_FAIL;
  }
  HRESULT create_policy_config(IPolicyConfig** out) override { return E_FAIL; }
  HANDLE open_filter(const wchar_t*, uint32_t* error) override { return *error = 2, INVALID_HANDLE_VALUE; }
  void close_filter(HANDLE) override {}
  bool pin_property(HANDLE, const void*, uint32_t, void*, uint32_t, uint32_t*, uint32_t*) override { return false; }
  uint32_t wave_device_count(bool) override { return 0; }
  uint32_t wave_message(bool, uint32_t, uint32_t, DWORD_PTR, DWORD_PTR) override { return 1; }
  HANDLE mmcss_join(const wchar_t*, DWORD*) override { return nullptr; }
  void mmcss_leave(HANDLE) override {}
};
}  // namespace

TEST(wasapi_system, an_installed_system_takes_every_call) {
  recording_system_t fake;
  wasapi::install_system(&fake);
  IMMDeviceEnumerator* enumerator = nullptr;
  EXPECT_EQ(wasapi::system().create_enumerator(&enumerator), E_FAIL);
  EXPECT_EQ(fake.enumerators, 1);
  EXPECT_EQ(wasapi::system().wave_device_count(false), 0u);
  // The fake lives on this test's stack, so it must be taken out before the function returns; the
  // checks above are EXPECTs, so a failed one still reaches this line.
  wasapi::install_system(nullptr);
  EXPECT_NE(&wasapi::system(), static_cast<wasapi::system_it*>(&fake));
}
