// The legacy wave device of an endpoint, whose device interface is the endpoint's kernel-streaming
// filter.
#include <windows.h>
#include <mmdeviceapi.h>

#include <cstring>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.system.h"
#include "shared/lgr.h"

namespace wasapi {

namespace {
constexpr uint32_t area = lgr_area_audio;
constexpr UINT drv_query_device_interface = 0x80C;
constexpr UINT drv_query_device_interface_size = 0x80D;
constexpr UINT drv_query_function_instance_id = 0x811;
constexpr UINT drv_query_function_instance_id_size = 0x812;

struct co_buffer_t {
  void* p = nullptr;
  explicit co_buffer_t(size_t size) : p(::CoTaskMemAlloc(size)) {}
  ~co_buffer_t() { ::CoTaskMemFree(p); }
};

// The size a wave driver's *_SIZE message writes through its first parameter: a ULONG by the
// documented interface, a whole DWORD_PTR by wine's winmm (for the function instance id), which
// overran a ULONG on the caller's stack. A zeroed DWORD_PTR takes either.
bool query_size(system_it& sys, bool input, uint32_t wave, UINT message, ULONG& size) {
  DWORD_PTR word = 0;
  if (sys.wave_message(input, wave, message, reinterpret_cast<DWORD_PTR>(&word), 0) != 0 || word > 0xFFFFFFFFu) return false;
  size = static_cast<ULONG>(word);
  return true;
}

bool matches(system_it& sys, bool input, uint32_t wave, const std::wstring& id) {
  ULONG size = 0;
  if (!query_size(sys, input, wave, drv_query_function_instance_id_size, size)) return false;
  if (size != (id.size() + 1) * sizeof(wchar_t)) return false;
  co_buffer_t buffer(size);
  if (!buffer.p) return false;
  if (sys.wave_message(input, wave, drv_query_function_instance_id, reinterpret_cast<DWORD_PTR>(buffer.p), size) != 0)
    return false;
  return std::memcmp(buffer.p, id.c_str(), size) == 0;  // the terminator included
}
}  // namespace

std::wstring find_wave_device(const ad_cx_t& dev, IMMDevice* device) {
  LPWSTR text = nullptr;
  const HRESULT hr = device->GetId(&text);
  if (FAILED(hr) || !text) {
    lgr_err(area, "audio_devices.win.wasapi, find_wave_device, GetId failed hr: 0x%x", unsigned(hr));
    return {};
  }
  const std::wstring id = text;
  ::CoTaskMemFree(text);

  system_it& sys = system();
  const uint32_t count = sys.wave_device_count(dev.is_input);
  for (uint32_t wave = 0; wave < count; ++wave) {
    if (!matches(sys, dev.is_input, wave, id)) continue;
    ULONG size = 0;
    if (!query_size(sys, dev.is_input, wave, drv_query_device_interface_size, size) || size < sizeof(wchar_t)) break;
    co_buffer_t buffer(size);
    if (!buffer.p) break;
    if (sys.wave_message(dev.is_input, wave, drv_query_device_interface, reinterpret_cast<DWORD_PTR>(buffer.p), size) != 0)
      break;
    std::wstring path(static_cast<const wchar_t*>(buffer.p), size / sizeof(wchar_t));
    while (!path.empty() && path.back() == L'\0') path.pop_back();
    return path;
  }
  lgr_err(area, "audio_devices.win.wasapi, find_wave_device - cannot match IMMDevice to WaveOut one, giving up");
  return {};
}

}  // namespace wasapi
