#pragma once
// wasapi::system_it: every system entry point of the WASAPI back-end, so that tests can put fake
// system objects in their place. One is installed per process before the first manager; without
// an installation the production one (which calls the system) serves.
#include <windows.h>
#include <mmdeviceapi.h>

#include <cstdint>

#include "plug-in/win/policy_config.win32.h"

namespace wasapi {

class system_it {
 public:
  virtual ~system_it() = default;
  // CoCreateInstance of the device enumerator (CLSCTX_ALL).
  virtual HRESULT create_enumerator(IMMDeviceEnumerator** out) = 0;
  // CoCreateInstance of the audio policy object (CLSCTX_ALL).
  virtual HRESULT create_policy_config(IPolicyConfig** out) = 0;
  // A kernel-streaming filter opened for reading; INVALID_HANDLE_VALUE with *error set on failure.
  virtual HANDLE open_filter(const wchar_t* path, uint32_t* error) = 0;
  virtual void close_filter(HANDLE filter) = 0;
  // One IOCTL_KS_PROPERTY request (no overlapped I/O): true on success; *returned bytes written,
  // *error the system error code on failure.
  virtual bool pin_property(HANDLE filter, const void* request, uint32_t request_size, void* out, uint32_t out_size,
                            uint32_t* returned, uint32_t* error) = 0;
  // The number of waveIn (input) or waveOut devices, and one driver message to one of them.
  virtual uint32_t wave_device_count(bool input) = 0;
  virtual uint32_t wave_message(bool input, uint32_t device, uint32_t message, DWORD_PTR p1, DWORD_PTR p2) = 0;
  // Joining and leaving the multimedia class task (AvSetMmThreadCharacteristicsW and its revert).
  virtual HANDLE mmcss_join(const wchar_t* task, DWORD* task_index) = 0;
  virtual void mmcss_leave(HANDLE handle) = 0;
};

// The installed system, or the production one.
system_it& system();
// Installs `sys` for the rest of the process (tests, before the first manager). Not thread-safe
// against running back-end calls.
void install_system(system_it* sys);

}  // namespace wasapi
