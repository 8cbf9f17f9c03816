// The WASAPI back-end's manager: creation and destruction, the endpoint map and the fixed
// properties of an endpoint (name, direction, rate of its device format).
#include <windows.h>
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <propvarutil.h>

#include <cstring>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.notify.h"
#include "plug-in/win/audio_devices.win.wasapi.system.h"
#include "plug-in/win/com_ref.win32.h"
#include "shared/lgr.h"
#include "shared/text_convert.win32.h"

namespace wasapi {

namespace {
constexpr uint32_t area = lgr_area_audio;  // 0x8
}  // namespace

// Unregistering comes first, while the enumerator and the client both still exist, so that the
// system stops calling before anything is torn down. The interface pointers are released ahead of
// CoUninitialize, after which they must not be used. Either pointer may be null, since adm_create
// can give up halfway.
adm_cx_t::~adm_cx_t() {
  if (enumerator && notification_client) enumerator->UnregisterEndpointNotificationCallback(notification_client);
  window.destroy();
  {
    std::unique_lock lock(devices_mutex);
    devices.clear();
  }
  if (notification_client) notification_client->Release();
  notification_client = nullptr;
  if (enumerator) enumerator->Release();
  enumerator = nullptr;
  // COM is this thread's to end only on the thread that began it.
  if (com_initialised && ::GetCurrentThreadId() == window.owner_thread()) ::CoUninitialize();
}

// The deleter of the manager's shared_ptr. From another thread it posts the deletion to the
// window's owner thread, where CoUninitialize is due. If the post is not accepted, the manager is
// deleted here, and the destructor's thread check then leaves COM initialised.
void adm_cx_t::destroy(adm_cx_t* adm) {
  if (::GetCurrentThreadId() != adm->window.owner_thread() && adm->window.post([adm] { delete adm; })) return;
  delete adm;
}

std::shared_ptr<adm_cx_t> adm_create() {
  // With the deleter attached from the start, each early return below cleans up whatever has been
  // created so far.
  std::shared_ptr<adm_cx_t> adm(new adm_cx_t, &adm_cx_t::destroy);
  const HRESULT hr = ::CoInitialize(nullptr);
  // Both codes count as an initialisation to be balanced later. RPC_E_CHANGED_MODE means that the
  // thread already runs COM in another apartment model: COM is usable, but no CoUninitialize is
  // owed.
  if (hr == S_OK || hr == S_FALSE) {
    adm->com_initialised = true;
  } else if (hr != RPC_E_CHANGED_MODE) {
    lgr_err(area, "adm_create, CoInitializeEx failed, HRESULT: %x", unsigned(hr));
    return {};
  }
  const HRESULT created = system().create_enumerator(&adm->enumerator);
  if (FAILED(created) || !adm->enumerator) {
    lgr_err(area, "adm_create, cannot create IMMDeviceEnumerator, HRESULT: %x", unsigned(created));
    // Nulled so that the destructor neither unregisters from nor releases it.
    adm->enumerator = nullptr;
    return {};
  }
  const HRESULT client = create_notification_client(&adm->notification_client);
  if (FAILED(client)) {
    lgr_err(area, "adm_create, cannot create DeviceNotificationClient, HRESULT: %x", unsigned(client));
    return {};
  }
  // Both fields are filled before registration, because a notification may arrive on another
  // thread as soon as the client is registered.
  adm->notification_client->manager = adm;
  adm->notification_client->dispatch = adm->dispatch;
  adm->enumerator->RegisterEndpointNotificationCallback(adm->notification_client);  // its result is not used
  // Enumerating after registration leaves no gap in which a new endpoint would go unreported. One
  // that is met twice is harmless, as find_or_create keeps one context per id.
  enum_devices(adm);
  return adm;
}

// Puts each active endpoint, render and capture alike, into the device map. A failure on the
// collection leaves the map as it was; a failure on one item skips just that item.
void enum_devices(const std::shared_ptr<adm_cx_t>& adm) {
  com_ref_t<IMMDeviceCollection> list;
  HRESULT hr = adm->enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, list.out());
  if (FAILED(hr) || !list.p) {
    lgr_err(area, "audio_devices.win.wasapi, enum_devices, EnumAudioEndpoints failed, hr: 0x%x", unsigned(hr));
    return;
  }
  UINT count = 0;
  hr = list.p->GetCount(&count);
  if (FAILED(hr)) {
    lgr_err(area, "audio_devices.win.wasapi, enum_devices, GetCount failed, hr: 0x%x", unsigned(hr));
    return;
  }
  for (UINT i = 0; i < count; ++i) {
    IMMDevice* device = nullptr;
    hr = list.p->Item(i, &device);
    if (FAILED(hr) || !device) {
      lgr_err(area, "audio_devices.win.wasapi, enum_devices, Item failed, hr: 0x%x", unsigned(hr));
      continue;
    }
    LPWSTR id = nullptr;
    hr = device->GetId(&id);
    if (FAILED(hr) || !id) {
      lgr_err(area, "audio_devices.win.wasapi, enum_devices, GetId failed, hr: 0x%x", unsigned(hr));
      // Until find_or_create is called the reference belongs to this loop, so this path must
      // release it.
      device->Release();
      continue;
    }
    // Copied because the id's memory belongs to COM and is freed next.
    const std::wstring key = id;
    ::CoTaskMemFree(id);
    // The device's reference passes to find_or_create, so there is no Release here.
    find_or_create(adm, key, device);
  }
}

// Returns the one context for an endpoint id, making it if needed. It takes over the caller's
// reference to `device`, which may be null: a new context then looks the device up by id. The
// result is empty if that lookup fails.
std::shared_ptr<ad_cx_t> find_or_create(const std::shared_ptr<adm_cx_t>& adm, const std::wstring& id, IMMDevice* device) {
  com_ref_t<IMMDevice> held{device};
  std::shared_ptr<ad_cx_t> found;
  {
    std::shared_lock lock(adm->devices_mutex);
    if (auto it = adm->devices.find(id); it != adm->devices.end()) found = it->second;
  }
  if (found) {
    // A context whose format discovery did not succeed earlier gets another attempt each time it
    // is found.
    if (!found->formats_discovered) found->formats_discovered = discover_formats(*found, held.p);
    return found;
  }
  if (!held.p) {
    const HRESULT hr = adm->enumerator->GetDevice(id.c_str(), held.out());
    if (FAILED(hr) || !held.p) {
      lgr_err(area, "audio_devices.win.wasapi, find_or_create, cannot get device with id: %S, hr: 0x%x", id.c_str(),
              unsigned(hr));
      return {};
    }
  }
  auto dev = std::make_shared<ad_cx_t>();
  dev->manager = adm;
  dev->id = id;
  // Filled in before it enters the map, so other threads do not find it half built, and with the
  // map unlocked, so their lookups do not wait for these system calls.
  parse_device(*adm, *dev, held.p);
  std::shared_ptr<ad_cx_t> result;
  {
    std::unique_lock lock(adm->devices_mutex);
    // Another thread may have added the id since the lookup above; emplace then changes nothing
    // and `dev` is discarded.
    auto [it, inserted] = adm->devices.emplace(id, dev);
    if (inserted) return dev;
    result = it->second;  // a context another thread inserted first wins
  }
  if (!result->formats_discovered) result->formats_discovered = discover_formats(*result, held.p);
  return result;
}

// Returns a copy of the endpoint's device format, or no bytes if it is missing or malformed. A
// non-empty result holds at least a whole WAVEFORMATEX, which parse_device relies on.
std::vector<uint8_t> read_device_format(IMMDevice* device) {
  std::vector<uint8_t> bytes;
  if (!device) return bytes;
  com_ref_t<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.out())) || !store.p) return bytes;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (SUCCEEDED(store.p->GetValue(PKEY_AudioEngine_DeviceFormat, &value)) && value.vt == VT_BLOB &&
      value.blob.pBlobData && value.blob.cbSize >= sizeof(WAVEFORMATEX)) {
    // The format's extra bytes must lie inside the blob, and an extensible format must carry its
    // whole extension: the system reads that many bytes wherever the format is passed on.
    WAVEFORMATEX head;
    std::memcpy(&head, value.blob.pBlobData, sizeof head);
    // WAVEFORMATEX takes 18 bytes, so 22 extra bytes make 40, the size of WAVEFORMATEXTENSIBLE. A
    // blob of 30 bytes claiming that is refused, as is an extensible format with 0 extra bytes (18
    // < 40). Blob bytes past `whole` are not copied.
    const size_t whole = sizeof(WAVEFORMATEX) + size_t(head.cbSize);
    const bool extensible = head.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    if (whole > value.blob.cbSize || (extensible && whole < sizeof(WAVEFORMATEXTENSIBLE)))
      lgr_err(area, "audio_devices.win.wasapi, read_device_format: a format of %u bytes with %u extra bytes is refused",
              unsigned(value.blob.cbSize), unsigned(head.cbSize));
    else
      bytes.assign(value.blob.pBlobData, value.blob.pBlobData + whole);
  }
  // Frees the blob, which is why the bytes were copied out; it is reached whether or not the value
  // was accepted.
  PropVariantClear(&value);
  return bytes;
}

// Fills in name, direction, rate and formats independently: a missing name or direction is logged
// and the rest still read. Without a property store it stops at once, and find_or_create keeps the
// context all the same.
void parse_device(adm_cx_t&, ad_cx_t& dev, IMMDevice* device) {
  com_ref_t<IPropertyStore> store;
  HRESULT hr = device->OpenPropertyStore(STGM_READ, store.out());
  if (FAILED(hr) || !store.p) {
    lgr_err(area, "audio_devices.win.wasapi, parse_device, OpenPropertyStore error, hr: 0x%x", unsigned(hr));
    return;
  }
  PROPVARIANT name;
  PropVariantInit(&name);
  hr = store.p->GetValue(PKEY_Device_FriendlyName, &name);
  if (FAILED(hr) || name.vt != VT_LPWSTR) {
    lgr_err(area, "audio_devices.win.wasapi, parse_device, PKEY_Device_FriendlyName - no name, hr: 0x%x", unsigned(hr));
  } else {
    // Converted before the lock is taken, so that readers of the name wait just for the move.
    std::string text = shared::to_utf8(name.pwszVal);
    std::unique_lock lock(dev.name_mutex);
    dev.name = std::move(text);
  }
  PropVariantClear(&name);

  com_ref_t<IMMEndpoint> endpoint;
  hr = device->QueryInterface(__uuidof(IMMEndpoint), reinterpret_cast<void**>(endpoint.out()));
  if (FAILED(hr) || !endpoint.p) {
    lgr_err(area, "audio_devices.win.wasapi, parse_device, QueryInterface - IMMEndpoint failed, hr: 0x%x", unsigned(hr));
  } else {
    EDataFlow flow = eRender;
    hr = endpoint.p->GetDataFlow(&flow);
    if (FAILED(hr))
      lgr_err(area, "audio_devices.win.wasapi, parse_device, GetDataFlow failed, hr: 0x%x", unsigned(hr));
    else if (flow == eRender)
      dev.is_input = false;
    else if (flow == eCapture)
      dev.is_input = true;
    else
      lgr_err(area, "audio_devices.win.wasapi, parse_device: unexpected value for data_flow: %d", int(flow));
  }

  const std::vector<uint8_t> format = read_device_format(device);
  double rate = 0.0;
  if (!format.empty()) {
    WAVEFORMATEX wf;
    std::memcpy(&wf, format.data(), sizeof wf);
    rate = static_cast<double>(wf.nSamplesPerSec);
    if (wf.nSamplesPerSec == 0) {
      std::shared_lock lock(dev.name_mutex);
      lgr_err(area,
              "audio_devices.win.wasapi, ad_sample_rate, device: %s says that it works but returns 0 sample rate, what "
              "is impossible. Try to uninstall a driver in the device manager and re-plug the device. It's Windows issue",
              dev.name.c_str());
    }
  }
  // Stays 0.0 when the format could not be read or itself reports 0.
  dev.sample_rate = rate;
  dev.formats_discovered = discover_formats(dev, device);
}

// Looks the endpoint up again by its id. The caller owns the returned reference and must release
// it; null means that the manager has gone or the lookup failed.
IMMDevice* get_mm_device(const ad_cx_t& dev) {
  auto adm = dev.manager.lock();
  if (!adm) return nullptr;
  IMMDevice* device = nullptr;
  const HRESULT hr = adm->enumerator->GetDevice(dev.id.c_str(), &device);
  if (FAILED(hr)) {
    lgr_err(area, "audio_devices.win.wasapi, get_mm_device, cannot get device for id: %S, hr: 0x%x", dev.id.c_str(),
            unsigned(hr));
    return nullptr;
  }
  return device;
}

void adm_subscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* listener) {
  if (adm) adm->subscribers.subscribe(listener);
}

bool adm_unsubscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* listener) {
  return adm ? adm->subscribers.unsubscribe(listener) : false;
}

std::vector<std::shared_ptr<ad_cx_t>> adm_enum(const std::shared_ptr<adm_cx_t>& adm, bool input) {
  std::vector<std::shared_ptr<ad_cx_t>> list;
  if (!adm) return list;
  // The list receives shared references, so its devices stay valid after the lock is released,
  // even if the map drops them.
  std::shared_lock lock(adm->devices_mutex);
  for (const auto& [id, dev] : adm->devices)
    if (dev->is_input == input) list.push_back(dev);
  return list;
}

std::string ad_name(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return "None";
  // The name is copied out under the lock, because parse_device writes it under the same mutex.
  std::shared_lock lock(ad->name_mutex);
  return ad->name;
}

// The rate is loaded atomically, so no lock is needed; 0.0 also answers for an empty device.
double ad_sample_rate(const std::shared_ptr<ad_cx_t>& ad) { return ad ? ad->sample_rate.load() : 0.0; }

}  // namespace wasapi
