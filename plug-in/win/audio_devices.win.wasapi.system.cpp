/*
 * Forwards the back-end's system calls to Windows and chooses which system object serves them.
 * Callers go through system(), which returns the installed object or, when there is none, the
 * static production one. The production object keeps no state of its own; the only shared state is
 * the atomic pointer to the installed one.
 */
#include "plug-in/win/audio_devices.win.wasapi.system.h"

#include <avrt.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmsystem.h>
#include <winioctl.h>

#include <atomic>

namespace wasapi {

namespace {

// The system itself.
class production_system_t final : public system_it {
 public:
  HRESULT create_enumerator(IMMDeviceEnumerator** out) override {
    return ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(out));
  }
  HRESULT create_policy_config(IPolicyConfig** out) override {
    return ::CoCreateInstance(CLSID_tarnel_PolicyConfig, nullptr, CLSCTX_ALL, IID_tarnel_IPolicyConfig,
                              reinterpret_cast<void**>(out));
  }
  HANDLE open_filter(const wchar_t* path, uint32_t* error) override {
    // Share mode 0 opens the filter exclusively: another open fails until this handle is closed.
    HANDLE h = ::CreateFileW(path, FILE_READ_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    *error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    return h;
  }
  void close_filter(HANDLE filter) override {
    if (filter != INVALID_HANDLE_VALUE) ::CloseHandle(filter);
  }
  bool pin_property(HANDLE filter, const void* request, uint32_t request_size, void* out, uint32_t out_size,
                    uint32_t* returned, uint32_t* error) override {
    DWORD got = 0;
    // Without an OVERLAPPED structure the request finishes before the call returns, so the byte
    // count is final.
    const BOOL ok = ::DeviceIoControl(filter, IOCTL_KS_PROPERTY, const_cast<void*>(request), request_size, out, out_size,
                                      &got, nullptr);
    *returned = got;
    *error = ok ? 0 : ::GetLastError();
    return ok != FALSE;
  }
  uint32_t wave_device_count(bool input) override { return input ? ::waveInGetNumDevs() : ::waveOutGetNumDevs(); }
  // The waveIn and waveOut message functions accept a device index in place of an open handle,
  // hence the casts.
  uint32_t wave_message(bool input, uint32_t device, uint32_t message, DWORD_PTR p1, DWORD_PTR p2) override {
    return input ? ::waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(device)), message, p1, p2)
                 : ::waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(device)), message, p1, p2);
  }
  HANDLE mmcss_join(const wchar_t* task, DWORD* task_index) override {
    return ::AvSetMmThreadCharacteristicsW(task, task_index);
  }
  void mmcss_leave(HANDLE handle) override {
    if (handle) ::AvRevertMmThreadCharacteristics(handle);
  }
};

production_system_t g_production;
std::atomic<system_it*> g_installed{nullptr};

}  // namespace

system_it& system() {
  system_it* sys = g_installed.load(std::memory_order_acquire);
  return sys ? *sys : g_production;
}

// The pointer is not owned, so the object must outlive its use. Null brings the production system
// back. The release store pairs with the acquire load in system().
void install_system(system_it* sys) { g_installed.store(sys, std::memory_order_release); }

}  // namespace wasapi
