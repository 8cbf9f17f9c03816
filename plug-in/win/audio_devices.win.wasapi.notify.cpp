// The WASAPI manager's notification client: what each system notification does to the endpoint
// map, and which notification reaches the subscribers on which thread.
#include "plug-in/win/audio_devices.win.wasapi.notify.h"

#include <windows.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <exception>
#include <new>
#include <string>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.stream.h"
#include "plug-in/win/com_ref.win32.h"
#include "shared/lgr.h"
#include "shared/text_convert.win32.h"

namespace wasapi {

namespace {
// Turns the system's endpoint notifications into updates of the manager's map and calls to its
// subscribers. The notification methods copy their arguments into a job that posted() queues on
// the worker, and the manager is locked for the length of that job. An arriving endpoint is
// resolved and announced on the worker; a leaving one is unmapped there, but its streams are
// stopped and its loss is announced on the window thread. The client refers to the manager weakly,
// so a job that runs late does nothing. Its `dispatch` and `manager` must be set before
// registration, because posted() reads both.
constexpr uint32_t area = lgr_area_audio;
constexpr uint32_t ch_device_name = 0x1, ch_default_device = 0x80;
// ch_sample_rate | ch_sample_rates | ch_buffer_size | ch_buffer_sizes
constexpr uint32_t ch_format = 0x1e;
// One of the two is added to ch_format by the endpoint's direction: 0x1e | 0x20 = 0x3e for
// capture, 0x1e | 0x40 = 0x5e for render.
constexpr uint32_t ch_num_input_channels = 0x20, ch_num_output_channels = 0x40;

// Tested before each debug line, so that ids and keys are converted to text only when the line
// will be written.
bool debug() { return lgr_has_area_and_lod(area, lgr_lod_debug); }

// The endpoint id of a notification, copied: the system's text lives only for the call.
struct endpoint_id_t {
  // A null id is kept apart from an empty one: `present` remembers it, since std::wstring cannot
  // be built from null.
  explicit endpoint_id_t(LPCWSTR id) : present(id != nullptr), text(id ? id : L"") {}
  // The pointer goes into this object's own `text`, so it is valid only while this copy lives.
  LPCWSTR get() const { return present ? text.c_str() : nullptr; }
  bool present;
  std::wstring text;
};

// Hands one notification to the manager's worker "adm.dispatch_t" and returns: the system's
// thread never waits on our listeners (which may call the feeder) nor on the endpoint discovery
// (kernel-streaming requests, format checks). There the manager is locked (nothing when it is
// gone), and whatever the work throws is logged.
template <typename F>
HRESULT posted(const DeviceNotificationClientBase& client, const char* method, F body) noexcept {
  try {
    // The job carries a weak reference, so a queued notification does not keep the manager alive.
    // `method` is kept as a bare pointer and must be a string literal.
    client.dispatch->post([manager = client.manager, method, body = std::move(body)] {
      try {
        // The locked pointer lives until `body` returns, so the manager cannot be destroyed
        // halfway through a job.
        if (auto adm = manager.lock()) body(adm);
      } catch (const std::exception& e) {
        lgr_err(area | lgr_area_exception, "DeviceNotificationClientBase::%s, exception: %s", method, e.what());
      } catch (...) {
        lgr_err(area | lgr_area_exception, "DeviceNotificationClientBase::%s, unknown exception", method);
      }
    });
  } catch (const std::exception& e) {
    // Reached when the job cannot be built or queued. The notification is then lost, with this log
    // line as its only trace.
    lgr_err(area | lgr_area_exception, "DeviceNotificationClientBase::%s, exception: %s", method, e.what());
  } catch (...) {
    lgr_err(area | lgr_area_exception, "DeviceNotificationClientBase::%s, unknown exception", method);
  }
  return S_OK;
}

void notify_list_changed(const std::shared_ptr<adm_cx_t>& adm) {
  adm->subscribers.notify([&](audio_device_change_it* l) { l->audio_device_list_changed(adm); });
}

// `dev` may be empty: a lost default endpoint is reported that way, so listeners must test it.
void notify_changed(const std::shared_ptr<adm_cx_t>& adm, const std::shared_ptr<ad_cx_t>& dev, uint32_t flags) {
  adm->subscribers.notify([&](audio_device_change_it* l) { l->audio_device_changed(adm, dev, flags); });
}

// An id already in the map is not added twice, but the subscribers are still told, so one arrival
// reported by two system calls gives two list notifications.
void add_endpoint(const std::shared_ptr<adm_cx_t>& adm, LPCWSTR id) {
  if (id) find_or_create(adm, id, nullptr);
  notify_list_changed(adm);  // also when the endpoint cannot be resolved
}

// Takes the endpoint out of the map; its streams stop, and the subscribers learn of it, on the
// manager's window thread.
void remove_endpoint(const std::shared_ptr<adm_cx_t>& adm, LPCWSTR id) {
  if (!id) return;
  std::shared_ptr<ad_cx_t> dev;
  {
    // The lock covers the map change only. Stopping streams waits for their threads, which must
    // not happen while others need the map.
    std::unique_lock lock(adm->devices_mutex);
    auto it = adm->devices.find(id);
    // A second report of the same loss ends here: leaving the active state and then being removed
    // gives one list notification, not two.
    if (it == adm->devices.end()) return;
    dev = std::move(it->second);
    adm->devices.erase(it);
  }
  // The queued call owns a reference to the endpoint, which keeps it alive until its streams are
  // stopped, but only a weak one to the manager, whose own window queue would otherwise hold it.
  adm->window.post([manager = std::weak_ptr<adm_cx_t>(adm), dev]() mutable {
    release_streams(*dev);
    // Dropped before the listeners run, so this call no longer holds the endpoint while they
    // react.
    dev.reset();
    if (auto m = manager.lock()) notify_list_changed(m);
  });
}

std::string key_text(const PROPERTYKEY& key) {
  return shared::guid_to_string(key.fmtid) + "," + std::to_string(key.pid);
}

bool same_key(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }

void property_changed(const std::shared_ptr<adm_cx_t>& adm, LPCWSTR id, const PROPERTYKEY& key) {
  if (!id) return;
  com_ref_t<IMMDevice> device;
  HRESULT hr = adm->enumerator->GetDevice(id, device.out());
  if (FAILED(hr) || !device.p) {
    if (debug())
      lgr_dbg(area, "DeviceNotificationClientBase::OnPropertyValueChanged, GetDevice for id: %s, failed with hr: 0x%x",
              shared::to_utf8(id).c_str(), unsigned(hr));
    return;
  }
  DWORD state = 0;
  hr = device.p->GetState(&state);
  if (FAILED(hr)) {
    if (debug())
      lgr_dbg(area,
              "DeviceNotificationClientBase::OnPropertyValueChanged, IMMDevice::GetState for id: %s, failed with hr: 0x%x",
              shared::to_utf8(id).c_str(), unsigned(hr));
    return;
  }
  // The map is for active endpoints. Without this test, a property change on an unplugged one
  // would put it back through find_or_create.
  if (state != DEVICE_STATE_ACTIVE) return;
  const std::shared_ptr<ad_cx_t> dev = find_or_create(adm, id, nullptr);
  if (!dev) return;
  if (same_key(key, PKEY_AudioEngine_DeviceFormat)) {
    com_ref_t<IMMDevice> again;
    hr = adm->enumerator->GetDevice(id, again.out());
    if (FAILED(hr) || !again.p)
      lgr_err(area, "audio_devices.win.wasapi, parse_device, GetDevice error, hr: 0x%x", unsigned(hr));
    else
      parse_device(*adm, *dev, again.p);
    // Sent even when the second GetDevice failed. `is_input` is read after parse_device, which may
    // have rewritten it.
    notify_changed(adm, dev, ch_format | (dev->is_input ? ch_num_input_channels : ch_num_output_channels));
  } else if (same_key(key, PKEY_Device_FriendlyName)) {
    notify_changed(adm, dev, ch_device_name);
  }
}
}  // namespace

// The new client has neither `dispatch` nor `manager` yet; the caller fills them in.
HRESULT create_notification_client(DeviceNotificationClientBase** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) DeviceNotificationClientBase;
  return *out ? S_OK : E_OUTOFMEMORY;
}

ULONG STDMETHODCALLTYPE DeviceNotificationClientBase::AddRef() { return ++m_refs; }

ULONG STDMETHODCALLTYPE DeviceNotificationClientBase::Release() {
  // The count is copied first, since `m_refs` no longer exists after the delete.
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE DeviceNotificationClientBase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid != __uuidof(IUnknown) && iid != __uuidof(IMMNotificationClient)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = static_cast<IMMNotificationClient*>(this);
  AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE DeviceNotificationClientBase::OnDeviceStateChanged(LPCWSTR id, DWORD state) {
  return posted(*this, "OnDeviceStateChanged", [id = endpoint_id_t(id), state](const std::shared_ptr<adm_cx_t>& adm) {
    if (debug())
      lgr_dbg(area, "DeviceNotificationClientBase::OnDeviceStateChanged, dev_id: %s new state: %x",
              shared::to_utf8(id.get()).c_str(), unsigned(state));
    // Every other state (disabled, not present, unplugged) counts as a removal.
    if (state == DEVICE_STATE_ACTIVE)
      add_endpoint(adm, id.get());
    else
      remove_endpoint(adm, id.get());
  });
}

HRESULT STDMETHODCALLTYPE DeviceNotificationClientBase::OnDeviceAdded(LPCWSTR id) {
  return posted(*this, "OnDeviceAdded", [id = endpoint_id_t(id)](const std::shared_ptr<adm_cx_t>& adm) {
    if (debug())
      lgr_dbg(area, "DeviceNotificationClientBase::OnDeviceAdded, dev_id: %s", shared::to_utf8(id.get()).c_str());
    add_endpoint(adm, id.get());
  });
}

HRESULT STDMETHODCALLTYPE DeviceNotificationClientBase::OnDeviceRemoved(LPCWSTR id) {
  return posted(*this, "OnDeviceRemoved", [id = endpoint_id_t(id)](const std::shared_ptr<adm_cx_t>& adm) {
    if (debug())
      lgr_dbg(area, "DeviceNotificationClientBase::OnDeviceRemoved, dev_id: %s", shared::to_utf8(id.get()).c_str());
    remove_endpoint(adm, id.get());
  });
}

HRESULT STDMETHODCALLTYPE DeviceNotificationClientBase::OnDefaultDeviceChanged(EDataFlow, ERole role, LPCWSTR id) {
  // The system reports a default change once per role; passing one role on keeps a single change
  // from being announced several times. The data flow is ignored, so listeners learn the direction
  // from the endpoint.
  if (role != eMultimedia) return S_OK;
  return posted(*this, "OnDefaultDeviceChanged", [id = endpoint_id_t(id)](const std::shared_ptr<adm_cx_t>& adm) {
    const std::shared_ptr<ad_cx_t> dev = id.present ? find_or_create(adm, id.text, nullptr) : nullptr;
    notify_changed(adm, dev, ch_default_device);  // also without a default endpoint
  });
}

HRESULT STDMETHODCALLTYPE DeviceNotificationClientBase::OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) {
  return posted(*this, "OnPropertyValueChanged", [id = endpoint_id_t(id), key](const std::shared_ptr<adm_cx_t>& adm) {
    if (debug())
      lgr_dbg(area, "DeviceNotificationClientBase::OnPropertyValueChanged, dev_id: %s propkey: %s",
              shared::to_utf8(id.get()).c_str(), key_text(key).c_str());
    property_changed(adm, id.get(), key);
  });
}

}  // namespace wasapi
