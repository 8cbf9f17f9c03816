#pragma once
// wasapi::DeviceNotificationClientBase: the manager's IMMNotificationClient, registered with its
// device enumerator. The system calls its methods on its own notification thread; each copies its
// arguments, hands the work to the manager's worker "adm.dispatch_t" and returns, so that thread
// never waits on a listener (which may call the feeder) or on the discovery of an endpoint. On
// the worker, in the order the system called, they update the manager's endpoint map and tell
// the subscribers:
// - on "adm.dispatch_t": an endpoint added or turning active, a new default endpoint of the
//   multimedia role (0x80 ch_default_device), a display-name change (0x1 ch_device_name), a
//   device-format change after the endpoint is re-read (0x3e capture, 0x5e render);
// - on the manager's message-window thread: an endpoint removed or leaving the active state, after
//   its streams are stopped there.
// Every method catches everything and answers S_OK: nothing of ours reaches the system's thread.
#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <memory>

#include "plug-in/win/adm_dispatch.win32.h"

namespace wasapi {

struct adm_cx_t;

class DeviceNotificationClientBase final : public IMMNotificationClient {
 public:
  // The manager's worker "adm.dispatch_t", shared with the manager (whose streams post to it);
  // it stops when the last of the two goes.
  std::shared_ptr<adm_dispatch_t> dispatch;
  // Set once, before the client is registered.
  std::weak_ptr<adm_cx_t> manager;

  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IUnknown and IMMNotificationClient only.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  // [system notification thread] never block: they only post to the worker; always S_OK.
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override;

 private:
  friend HRESULT create_notification_client(DeviceNotificationClientBase** out);
  DeviceNotificationClientBase() = default;
  ~DeviceNotificationClientBase() = default;
  std::atomic<ULONG> m_refs{1};
};

// A new client holding one reference for the caller: E_POINTER for a null `out`, E_OUTOFMEMORY
// when it cannot be allocated.
HRESULT create_notification_client(DeviceNotificationClientBase** out);

}  // namespace wasapi
