/*
 * Plays the Windows audio endpoints, their property stores and their kernel-streaming filters from
 * two tables a test edits: the enumerator's `endpoints` and the system's `filters`. The code under
 * test asks `system_t` for the enumerator, which builds collections and devices; a device in turn
 * builds property stores and audio clients. Each of these takes its own copy of the table row, so
 * an edit shows up only in objects made from the enumerator afterwards. The filter side runs
 * separately: a wave message gives a path, opening that path selects a list of pins, and pin
 * queries read that list until the filter is closed. The tables have no lock, so a test must not
 * edit them while another thread may be reading them.
 */
#pragma once
// Fake system objects of the WASAPI back-end: real COM objects (thread-safe reference counts)
// that play the device enumerator, its endpoints and their property stores from a table the test
// fills, and a system seam that hands them out.
#include <windows.h>
#include <functiondiscoverykeys_devpkey.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/win/audio_devices.win.wasapi.system.h"

namespace wasapi_fakes {

// Hands out an endpoint's IAudioClient3 (the fake engine of wasapi_engine_fakes.h).
class client_source_it {
 public:
  virtual ~client_source_it() = default;
  // `device_t::Activate` passes `iid` and `out` straight through and returns the result unchanged,
  // so the implementation must fill `out` and supply the caller's reference itself.
  virtual HRESULT activate_client3(REFIID iid, void** out) = 0;
};

// One row of the endpoint table. Copies are independent except for `engine`, which they share, so
// every device made from the row reaches the same engine.
struct endpoint_t {
  // `state` and `engine` have no parameter and are assigned after construction. `{L"{a}", L"A"}`
  // alone gives an active stereo render endpoint at 48000 Hz with no engine.
  endpoint_t(std::wstring id_, std::optional<std::wstring> name_, EDataFlow flow_ = eRender, uint32_t rate_ = 48000,
             uint16_t channels_ = 2, bool item_fails_ = false, bool get_id_fails_ = false,
             std::vector<uint32_t> exclusive_rates_ = {})
      : id(std::move(id_)), name(std::move(name_)), flow(flow_), rate(rate_), channels(channels_),
        item_fails(item_fails_), get_id_fails(get_id_fails_), exclusive_rates(std::move(exclusive_rates_)) {}
  std::wstring id;
  std::optional<std::wstring> name;  // none: the name cannot be read
  EDataFlow flow = eRender;
  uint32_t rate = 48000;
  uint16_t channels = 2;
  bool item_fails = false;    // IMMDeviceCollection::Item of it fails
  bool get_id_fails = false;  // IMMDevice::GetId fails
  std::vector<uint32_t> exclusive_rates;  // the rates IAudioClient::IsFormatSupported accepts exclusively
  // Tested as a bit against the mask in `EnumAudioEndpoints`, but ignored by `GetDevice`: a
  // disabled endpoint drops out of the list and can still be fetched by id.
  DWORD state = DEVICE_STATE_ACTIVE;
  std::shared_ptr<client_source_it> engine;  // none: no IAudioClient2 or IAudioClient3
};

// A pin of a fake kernel-streaming filter.
struct pin_t {
  uint32_t communication = 1;  // sink
  uint32_t flow = 1;           // into the filter (a render endpoint's pin)
  // Each number becomes one 24-byte identifier in the answer, so the default is a list holding the
  // single id 0, not an empty list.
  std::vector<uint32_t> interfaces{0};
  std::vector<uint32_t> mediums{0};
  // Left empty, the data-range answer is just its 8-byte header with a count of 0.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // min and max sample frequency
  std::vector<uint8_t> raw_ranges;                    // when set: the data-range answer as it comes
};

// The plain client of an endpoint: it answers format questions from a list of rates and cannot
// stream, as every other audio call returns `E_NOTIMPL`.
class audio_client_t final : public IAudioClient {
 public:
  explicit audio_client_t(std::vector<uint32_t> rates) : m_rates(std::move(rates)) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because `delete this` ends the member's life before the return.
    // Decrementing and reading in one atomic step lets exactly one thread see 0.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The comma expression clears `out` before returning the error, so a refused caller never
    // holds a stale pointer; the other `QueryInterface` methods here do the same.
    if (iid != __uuidof(IUnknown) && iid != __uuidof(IAudioClient)) return *out = nullptr, E_NOINTERFACE;
    *out = static_cast<IAudioClient*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD, REFERENCE_TIME, REFERENCE_TIME, const WAVEFORMATEX*,
                                       LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* f, WAVEFORMATEX** closest) override {
    // Cleared before the mode is looked at, so the caller finds null here on every return path and
    // has no suggestion to free.
    if (closest) *closest = nullptr;
    if (mode != AUDCLNT_SHAREMODE_EXCLUSIVE) return E_NOTIMPL;
    // The rate must be listed and the byte rate must agree with the format's own fields: 32-bit
    // stereo at 48000 needs 32 / 8 * 2 * 48000 = 384000. The channel count itself is not compared
    // with the endpoint's.
    for (uint32_t r : m_rates)
      if (f->nSamplesPerSec == r && f->nAvgBytesPerSec == f->wBitsPerSample / 8 * f->nChannels * r) return S_OK;
    return AUDCLNT_E_UNSUPPORTED_FORMAT;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetService(REFIID, void** out) override { return *out = nullptr, E_NOTIMPL; }

 private:
  std::atomic<ULONG> m_refs{1};
  std::vector<uint32_t> m_rates;
};

// The audio policy object: hands out its device format and takes a new one as the system does,
// keeping the latest call's arguments; a format whose sizes do not agree with its rate and
// channels is refused as the system refuses it.
class policy_t final : public IPolicyConfig {
 public:
  // What `GetDeviceFormat` reports; an accepted `SetDeviceFormat` replaces it, so a later read
  // sees the new rate.
  uint32_t rate = 48000;
  uint16_t channels = 2;
  std::atomic<int> set_calls{0};
  std::wstring set_id;         // of the latest SetDeviceFormat
  WAVEFORMATEX set_format{};   // of the latest SetDeviceFormat
  bool set_mix_format = false;  // the latest SetDeviceFormat passed a mix format
  std::atomic<ULONG> refs{1};
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // owned by the test's system
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override { return *out = nullptr, E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE unused_slot_3(void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDeviceFormat(PCWSTR, BOOL, WAVEFORMATEX** out) override {
    // Comes from the COM task allocator because the caller frees it with `CoTaskMemFree`. With the
    // defaults the format has a block of 4 * 2 = 8 bytes and 384000 bytes per second.
    auto* f = static_cast<WAVEFORMATEX*>(::CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    *f = WAVEFORMATEX{WAVE_FORMAT_IEEE_FLOAT, channels, rate, rate * 4u * channels, WORD(4 * channels), 32, 0};
    *out = f;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE unused_slot_5(PCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDeviceFormat(PCWSTR id, WAVEFORMATEX* format, WAVEFORMATEX* mix) override {
    // Counting and recording come before the checks, so refused calls are visible to the test too.
    // A null `format` leaves `set_format` as the previous call set it.
    ++set_calls;
    set_id = id ? id : L"";
    set_mix_format = mix != nullptr;
    if (!format) return E_POINTER;
    set_format = *format;
    // The channel count must equal the current one, and the sizes must follow from the other
    // fields. 24-bit stereo at 48000 passes with a block of 2 * 24 / 8 = 6 and 288000 bytes per
    // second.
    if (format->nChannels != channels || format->nBlockAlign != format->nChannels * format->wBitsPerSample / 8 ||
        format->nAvgBytesPerSec != format->nSamplesPerSec * format->nBlockAlign)
      return AUDCLNT_E_UNSUPPORTED_FORMAT;
    // Only the rate is taken over: after a 24-bit format is accepted, `GetDeviceFormat` still
    // describes 32-bit float.
    rate = format->nSamplesPerSec;
    return S_OK;
  }
};

// Reference count shared by the fakes below. `Derived` is the concrete class, so the last release
// can delete the whole object without the COM interfaces having a virtual destructor.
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
  // Protected, so code outside the class cannot delete through this base and bypass the count.
  virtual ~com_object_t() = default;
  // Starts at 1 for the creator. Methods that return a `new` object through `out` therefore hand
  // that reference on without a further `add_ref`.
  std::atomic<ULONG> m_refs{1};
};

// Each class must override the pair itself, since methods inherited from `com_object_t` do not
// implement the pure virtuals of a sibling interface base. In `device_t` one pair serves both of
// its interfaces.
#define FAKE_IUNKNOWN                                                   \
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }       \
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

// Copies `size` bytes into COM task memory, which the receiver frees with `CoTaskMemFree` or,
// inside a property value, `PropVariantClear`.
inline void* co_copy(const void* data, size_t size) {
  void* p = ::CoTaskMemAlloc(size);
  std::memcpy(p, data, size);
  return p;
}

// Read-only properties of one endpoint, as they were when its device was made. Reading a changed
// name or rate takes a new device, not just a new store.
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
    // Done first so that every return, including the failure for a missing name, leaves a value
    // the caller can clear.
    PropVariantInit(v);
    if (key == PKEY_Device_FriendlyName) {
      if (!m_e.name) return E_FAIL;
      v->vt = VT_LPWSTR;
      // The size is in bytes and includes the terminator: the name "A" takes (1 + 1) * 2 = 4
      // bytes.
      v->pwszVal = static_cast<LPWSTR>(co_copy(m_e.name->c_str(), (m_e.name->size() + 1) * sizeof(wchar_t)));
      return S_OK;
    }
    if (key == PKEY_AudioEngine_DeviceFormat) {
      // The sizes are derived from the row: mono at 44100 gives a block of 4 bytes and 176400
      // bytes per second. Fields not assigned below stay zero.
      WAVEFORMATEXTENSIBLE f{};
      f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
      f.Format.nChannels = m_e.channels;
      f.Format.nSamplesPerSec = m_e.rate;
      f.Format.wBitsPerSample = 32;
      f.Format.nBlockAlign = static_cast<WORD>(4 * m_e.channels);
      f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * m_e.rate;
      // The bytes that follow the basic header: the extensible structure has 40, the basic one 18.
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

// One endpoint under two interfaces. Both bases contain an `IUnknown`, so each cast must name the
// base it goes through.
class device_t final : public IMMDevice, public IMMEndpoint, public com_object_t<device_t> {
 public:
  explicit device_t(const endpoint_t& e) : m_e(e) {}
  FAKE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // `IUnknown` is always answered through the `IMMDevice` base, because COM compares these
    // pointers to tell whether two interfaces belong to one object.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMDevice))
      *out = static_cast<IMMDevice*>(this);
    else if (iid == __uuidof(IMMEndpoint))
      *out = static_cast<IMMEndpoint*>(this);
    else
      return *out = nullptr, E_NOINTERFACE;
    add_ref();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
    // The engine serves only the two newer interfaces; plain `IAudioClient` comes from
    // `audio_client_t` even when an engine is set. Without an engine a request for a newer one
    // falls through to `E_NOINTERFACE`.
    if (m_e.engine && (iid == __uuidof(IAudioClient2) || iid == __uuidof(IAudioClient3)))
      return m_e.engine->activate_client3(iid, out);
    if (iid != __uuidof(IAudioClient)) return *out = nullptr, E_NOINTERFACE;
    *out = static_cast<IAudioClient*>(new audio_client_t(m_e.exclusive_rates));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** out) override {
    *out = new store_t(m_e);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* out) override {
    if (m_e.get_id_fails) return *out = nullptr, E_FAIL;
    *out = static_cast<LPWSTR>(co_copy(m_e.id.c_str(), (m_e.id.size() + 1) * sizeof(wchar_t)));
    return S_OK;
  }
  // The state at the time this device was made; one fetched before an endpoint was disabled keeps
  // reporting it as active.
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override { return *state = m_e.state, S_OK; }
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
  // Counts rows marked `item_fails` as well, so a caller looping up to the count meets the failing
  // `Item` in the middle of its list.
  HRESULT STDMETHODCALLTYPE GetCount(UINT* n) override { return *n = static_cast<UINT>(m_list.size()), S_OK; }
  HRESULT STDMETHODCALLTYPE Item(UINT i, IMMDevice** out) override {
    if (i >= m_list.size() || m_list[i].item_fails) return *out = nullptr, E_INVALIDARG;
    *out = new device_t(m_list[i]);
    return S_OK;
  }

 private:
  std::vector<endpoint_t> m_list;
};

// Source of all devices and keeper of the registered notification clients. It sends no
// notifications itself: whoever plays the system takes the clients from `registered` and calls
// them.
class enumerator_t final : public IMMDeviceEnumerator, public com_object_t<enumerator_t> {
 public:
  std::vector<endpoint_t> endpoints;  // set before the first manager
  std::atomic<int> get_device_calls{0};
  std::atomic<DWORD> unregistered_on{0};  // the thread of the latest UnregisterEndpointNotificationCallback
  // At 0 no call waits. Set to 2, it holds the first caller until a second thread is inside
  // `GetDevice` too.
  int get_device_rendezvous = 0;  // GetDevice waits (at most 2 s) until this many calls have come

  FAKE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != __uuidof(IUnknown) && iid != __uuidof(IMMDeviceEnumerator)) return *out = nullptr, E_NOINTERFACE;
    *out = static_cast<IMMDeviceEnumerator*>(this);
    add_ref();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD states, IMMDeviceCollection** out) override {
    // Rows are copied, so the collection keeps its length and contents when the table changes
    // later.
    std::vector<endpoint_t> list;
    for (const auto& e : endpoints)
      if ((flow == eAll || e.flow == flow) && (e.state & states)) list.push_back(e);
    *out = new collection_t(std::move(list));
    return S_OK;
  }
  // There is never a default endpoint, whatever the table holds. The code is the `HRESULT` form of
  // `ERROR_NOT_FOUND`.
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** out) override {
    return *out = nullptr, HRESULT(0x80070490);
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** out) override {
    // Counted before the lookup, so calls for unknown ids count too and a test can prove that no
    // lookup took place.
    ++get_device_calls;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The count is never reset here, so once it has reached the rendezvous later calls pass
    // straight through. The deadline keeps a lone caller from hanging the test.
    while (get_device_calls < get_device_rendezvous && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The first row with the id wins, whatever its state.
    for (const auto& e : endpoints)
      if (e.id == id) return *out = new device_t(e), S_OK;
    return *out = nullptr, HRESULT(0x80070490);
  }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (!client) return E_POINTER;
    std::lock_guard lock(m_clients_mutex);
    // The list's own reference, given back by the matching unregister. A client registered twice
    // has two entries and needs two unregisters.
    client->AddRef();
    m_clients.push_back(client);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    // Noted before the search, so even a call that finds no such client leaves its thread id.
    unregistered_on = ::GetCurrentThreadId();
    std::lock_guard lock(m_clients_mutex);
    // Returns right after the erase, which invalidates `it`. `Release` runs with the mutex held,
    // so it must not lead back into a method here that takes the same mutex.
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it)
      if (*it == client) return m_clients.erase(it), client->Release(), S_OK;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  // The registered clients, one new reference each (the caller releases them).
  std::vector<IMMNotificationClient*> registered() {
    // The references are taken under the lock; otherwise an unregister on another thread could
    // release a client between copying the list and `AddRef`.
    std::lock_guard lock(m_clients_mutex);
    for (auto* c : m_clients) c->AddRef();
    return m_clients;
  }

 private:
  std::mutex m_clients_mutex;
  std::vector<IMMNotificationClient*> m_clients;  // one reference each
};

#undef FAKE_IUNKNOWN

// The seam over the fakes: the enumerator above, an optional policy object, one wave device (and
// kernel-streaming filter "\\?\fake#<id>") per endpoint named in `filters`, and a counting
// multimedia-class join.
class system_t : public wasapi::system_it {
 public:
  // Born with one reference, which this object owns. The pointer stays of the concrete type so
  // tests can reach the table and the counters.
  enumerator_t* enumerator = new enumerator_t;
  policy_t* policy = nullptr;                       // none: the class is not registered
  std::map<std::wstring, std::vector<pin_t>> filters;  // by endpoint id
  std::atomic<int> joins{0};
  // Releases instead of deleting, so an enumerator still referenced elsewhere outlives the system.
  ~system_t() override { enumerator->Release(); }

  HRESULT create_enumerator(IMMDeviceEnumerator** out) override {
    enumerator->AddRef();
    *out = enumerator;
    return S_OK;
  }
  HRESULT create_policy_config(IPolicyConfig** out) override {
    if (!policy) return *out = nullptr, REGDB_E_CLASSNOTREG;
    policy->AddRef();
    *out = policy;
    return S_OK;
  }
  // The path must match exactly, as `wave_message` spells it. The handle returned is only a token:
  // later calls go by `m_open`, so opening a second filter replaces the first as the one queried.
  HANDLE open_filter(const wchar_t* path, uint32_t* error) override {
    for (auto& [id, pins] : filters)
      if (path == L"\\\\?\\fake#" + id) {
        // Points into the map, so the entry must not be erased while the filter is open.
        m_open = &pins;
        return *error = 0, reinterpret_cast<HANDLE>(0x4000);
      }
    return *error = 2, INVALID_HANDLE_VALUE;
  }
  void close_filter(HANDLE) override { m_open = nullptr; }
  // Answers one pin query in the layout of a kernel-streaming request: the property number at byte
  // 16, the pin number at byte 24. The property set and the request's size are not looked at, so
  // the request must hold at least 28 bytes.
  bool pin_property(HANDLE, const void* request, uint32_t, void* out, uint32_t out_size, uint32_t* returned,
                    uint32_t* error) override {
    uint32_t property = 0, pin = 0;
    std::memcpy(&property, static_cast<const uint8_t*>(request) + 16, 4);
    std::memcpy(&pin, static_cast<const uint8_t*>(request) + 24, 4);
    // Applies to every property, the pin count included, so a filter with an empty pin list fails
    // even that query.
    if (!m_open || pin >= m_open->size()) return *error = ERROR_NOT_FOUND, false;
    const pin_t& p = (*m_open)[pin];
    std::vector<uint8_t> answer;
    auto u32 = [&](uint32_t v) { answer.resize(4), std::memcpy(answer.data(), &v, 4); };
    // Builds a counted list: total size in bytes, number of items, then the items. Two data ranges
    // of 84 bytes give 8 + 2 * 84 = 176. The buffer is zeroed first, so `fill` writes only the
    // fields that matter.
    auto list = [&](uint32_t count, uint32_t item, const std::function<void(uint8_t*, uint32_t)>& fill) {
      answer.assign(8 + static_cast<size_t>(count) * item, 0);
      const uint32_t size = static_cast<uint32_t>(answer.size());
      std::memcpy(answer.data(), &size, 4);
      std::memcpy(answer.data() + 4, &count, 4);
      for (uint32_t i = 0; i < count; ++i) fill(answer.data() + 8 + i * item, i);
    };
    // An identifier is the 16-byte set, the 4-byte id and 4 bytes left at zero, 24 in all; two ids
    // make an answer of 56 bytes.
    auto identifiers = [&](const std::vector<uint32_t>& ids, const GUID& set) {
      list(static_cast<uint32_t>(ids.size()), 24, [&](uint8_t* at, uint32_t i) {
        std::memcpy(at, &set, 16);
        std::memcpy(at + 16, &ids[i], 4);
      });
    };
    switch (property) {
      case 1: u32(static_cast<uint32_t>(m_open->size())); break;
      case 2: u32(p.flow); break;
      case 7: u32(p.communication); break;
      case 5: identifiers(p.interfaces, GUID{0x1A8766A0, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}}); break;
      case 6: identifiers(p.mediums, GUID{0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}}); break;
      case 3:
        // Replaces the whole answer, header included, so a test can send sizes and counts that do
        // not fit the data.
        if (!p.raw_ranges.empty()) {
          answer = p.raw_ranges;
        } else {
          // The frequencies are the last two fields of each 84-byte entry; the 76 bytes before
          // them stay zero.
          list(static_cast<uint32_t>(p.ranges.size()), 84, [&](uint8_t* at, uint32_t i) {
            std::memcpy(at + 76, &p.ranges[i].first, 4);
            std::memcpy(at + 80, &p.ranges[i].second, 4);
          });
        }
        break;
      default: return *error = ERROR_NOT_SUPPORTED, false;
    }
    *returned = static_cast<uint32_t>(answer.size());
    // `returned` is already set here, so a caller can ask with a null `out`, read the size needed
    // and call again with a buffer that large.
    if (!out || out_size < answer.size()) return *error = ERROR_MORE_DATA, false;
    std::memcpy(out, answer.data(), answer.size());
    return *error = 0, true;
  }
  uint32_t wave_device_count(bool input) override { return static_cast<uint32_t>(waves(input).size()); }
  // Answers in pairs: one message asks for a text's size, its partner for the text. 0x812 and
  // 0x811 give the endpoint id, 0x80D and 0x80C the filter path that `open_filter` accepts.
  uint32_t wave_message(bool input, uint32_t device, uint32_t message, DWORD_PTR p1, DWORD_PTR p2) override {
    // Built anew on every call, so a device number keeps its meaning only while `filters` and the
    // endpoints stay unchanged.
    const auto list = waves(input);
    if (device >= list.size()) return 2;  // MMSYSERR_BADDEVICEID
    const std::wstring& id = list[device];
    const std::wstring path = L"\\\\?\\fake#" + id;
    const std::wstring& text = (message == 0x811 || message == 0x812) ? id : path;
    // In bytes with the terminator: the id "{s}" needs (3 + 1) * 2 = 8, its path (12 + 1) * 2 =
    // 26.
    const ULONG size = static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t));
    if (message == 0x812 || message == 0x80D) return *reinterpret_cast<ULONG*>(p1) = size, 0;
    if (message == 0x811 || message == 0x80C) {
      // For the text messages `p2` is the buffer's size in bytes; a buffer that is too small is
      // refused before anything is written.
      if (p2 < size) return 11;  // MMSYSERR_INVALPARAM
      std::memcpy(reinterpret_cast<void*>(p1), text.c_str(), size);
      return 0;
    }
    return 8;  // MMSYSERR_NOTSUPPORTED
  }
  // Counts the attempt and returns a null handle; the caller's `DWORD` is not written.
  HANDLE mmcss_join(const wchar_t*, DWORD*) override { return ++joins, nullptr; }
  void mmcss_leave(HANDLE) override {}

 private:
  // Ids having both a filter and an endpoint of the wanted direction, in the map's id order and
  // not the endpoint table's. The endpoint's state is not looked at, so a disabled one keeps its
  // wave device.
  std::vector<std::wstring> waves(bool input) const {
    std::vector<std::wstring> ids;
    for (const auto& [id, pins] : filters)
      for (const auto& e : enumerator->endpoints)
        if (e.id == id && (e.flow == eCapture) == input) ids.push_back(id);
    return ids;
  }
  // Pins of the filter opened last, null when none is open; it points into `filters` and owns
  // nothing.
  std::vector<pin_t>* m_open = nullptr;
};

}  // namespace wasapi_fakes
