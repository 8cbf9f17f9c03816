#pragma once
// Fake system objects of the WASAPI back-end: real COM objects (thread-safe reference counts)
// that play the device enumerator, its endpoints and their property stores from a table the test
// fills, and a system seam that hands them out.
#include <windows.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/win/audio_devices.win.wasapi.system.h"

namespace wasapi_fakes {

struct endpoint_t {
  std::wstring id;
  std::optional<std::wstring> name;  // none: the name cannot be read
  EDataFlow flow = eRender;
  uint32_t rate = 48000;
  uint16_t channels = 2;
  bool item_fails = false;    // IMMDeviceCollection::Item of it fails
  bool get_id_fails = false;  // IMMDevice::GetId fails
};

template <typename Derived>
class com_object_t {
 public:
  ULONG add_ref() { return ++m_refs; }
  ULONG release() {
    const ULONG left = --m_refs;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  virtual ~com_object_t() = default;
  std::atomic<ULONG> m_refs{1};
};

#define FAKE_IUNKNOWN                                                   \
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }       \
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

inline void* co_copy(const void* data, size_t size) {
  void* p = ::CoTaskMemAlloc(size);
  std::memcpy(p, data, size);
  return p;
}

class store_t final : public IPropertyStore, public com_object_t<store_t> {
 public:
  explicit store_t(const endpoint_t& e) : m_e(e) {}
  FAKE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != __uuidof(IUnknown) && iid != __uuidof(IPropertyStore)) return *out = nullptr, E_NOINTERFACE;
    *out = static_cast<IPropertyStore*>(this);
    add_ref();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* n) override { return *n = 2, S_OK; }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* v) override {
    PropVariantInit(v);
    if (key == PKEY_Device_FriendlyName) {
      if (!m_e.name) return E_FAIL;
      v->vt = VT_LPWSTR;
      v->pwszVal = static_cast<LPWSTR>(co_copy(m_e.name->c_str(), (m_e.name->size() + 1) * sizeof(wchar_t)));
      return S_OK;
    }
    if (key == PKEY_AudioEngine_DeviceFormat) {
      WAVEFORMATEXTENSIBLE f{};
      f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
      f.Format.nChannels = m_e.channels;
      f.Format.nSamplesPerSec = m_e.rate;
      f.Format.wBitsPerSample = 32;
      f.Format.nBlockAlign = static_cast<WORD>(4 * m_e.channels);
      f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * m_e.rate;
      f.Format.cbSize = 22;
      v->vt = VT_BLOB;
      v->blob.cbSize = sizeof f;
      v->blob.pBlobData = static_cast<BYTE*>(co_copy(&f, sizeof f));
      return S_OK;
    }
    return S_OK;  // VT_EMPTY
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Commit() override { return E_ACCESSDENIED; }

 private:
  endpoint_t m_e;
};

class device_t final : public IMMDevice, public IMMEndpoint, public com_object_t<device_t> {
 public:
  explicit device_t(const endpoint_t& e) : m_e(e) {}
  FAKE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMDevice))
      *out = static_cast<IMMDevice*>(this);
    else if (iid == __uuidof(IMMEndpoint))
      *out = static_cast<IMMEndpoint*>(this);
    else
      return *out = nullptr, E_NOINTERFACE;
    add_ref();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Activate(REFIID, DWORD, PROPVARIANT*, void** out) override { return *out = nullptr, E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** out) override {
    *out = new store_t(m_e);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* out) override {
    if (m_e.get_id_fails) return *out = nullptr, E_FAIL;
    *out = static_cast<LPWSTR>(co_copy(m_e.id.c_str(), (m_e.id.size() + 1) * sizeof(wchar_t)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override { return *state = DEVICE_STATE_ACTIVE, S_OK; }
  HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* flow) override { return *flow = m_e.flow, S_OK; }

 private:
  endpoint_t m_e;
};

class collection_t final : public IMMDeviceCollection, public com_object_t<collection_t> {
 public:
  explicit collection_t(std::vector<endpoint_t> list) : m_list(std::move(list)) {}
  FAKE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != __uuidof(IUnknown) && iid != __uuidof(IMMDeviceCollection)) return *out = nullptr, E_NOINTERFACE;
    *out = static_cast<IMMDeviceCollection*>(this);
    add_ref();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT* n) override { return *n = static_cast<UINT>(m_list.size()), S_OK; }
  HRESULT STDMETHODCALLTYPE Item(UINT i, IMMDevice** out) override {
    if (i >= m_list.size() || m_list[i].item_fails) return *out = nullptr, E_INVALIDARG;
    *out = new device_t(m_list[i]);
    return S_OK;
  }

 private:
  std::vector<endpoint_t> m_list;
};

class enumerator_t final : public IMMDeviceEnumerator, public com_object_t<enumerator_t> {
 public:
  std::vector<endpoint_t> endpoints;  // set before the first manager
  std::atomic<int> get_device_calls{0};
  int get_device_rendezvous = 0;  // GetDevice waits (at most 2 s) until this many calls have come

  FAKE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != __uuidof(IUnknown) && iid != __uuidof(IMMDeviceEnumerator)) return *out = nullptr, E_NOINTERFACE;
    *out = static_cast<IMMDeviceEnumerator*>(this);
    add_ref();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD, IMMDeviceCollection** out) override {
    std::vector<endpoint_t> list;
    for (const auto& e : endpoints)
      if (flow == eAll || e.flow == flow) list.push_back(e);
    *out = new collection_t(std::move(list));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** out) override {
    return *out = nullptr, HRESULT(0x80070490);
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** out) override {
    ++get_device_calls;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (get_device_calls < get_device_rendezvous && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const auto& e : endpoints)
      if (e.id == id) return *out = new device_t(e), S_OK;
    return *out = nullptr, HRESULT(0x80070490);
  }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
};

#undef FAKE_IUNKNOWN

// The seam over the fakes: the enumerator above, no policy object, no kernel streaming, no wave
// devices, and a counting multimedia-class join.
class system_t : public wasapi::system_it {
 public:
  enumerator_t* enumerator = new enumerator_t;
  std::atomic<int> joins{0};
  ~system_t() override { enumerator->Release(); }
  HRESULT create_enumerator(IMMDeviceEnumerator** out) override {
    enumerator->AddRef();
    *out = enumerator;
    return S_OK;
  }
  HRESULT create_policy_config(IPolicyConfig** out) override { return *out = nullptr, REGDB_E_CLASSNOTREG; }
  HANDLE open_filter(const wchar_t*, uint32_t* error) override { return *error = 2, INVALID_HANDLE_VALUE; }
  void close_filter(HANDLE) override {}
  bool pin_property(HANDLE, const void*, uint32_t, void*, uint32_t, uint32_t*, uint32_t* error) override {
    return *error = 1, false;
  }
  uint32_t wave_device_count(bool) override { return 0; }
  uint32_t wave_message(bool, uint32_t, uint32_t, DWORD_PTR, DWORD_PTR) override { return 1; }
  HANDLE mmcss_join(const wchar_t*, DWORD*) override { return ++joins, nullptr; }
  void mmcss_leave(HANDLE) override {}
};

}  // namespace wasapi_fakes
