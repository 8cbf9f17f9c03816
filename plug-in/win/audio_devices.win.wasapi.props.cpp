// The WASAPI back-end's device properties: the discovery of channels and rates through the
// kernel-streaming filter, and the rate change through the audio policy object.
#include <windows.h>
#include <audioclient.h>
#include <ks.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.system.h"
#include "plug-in/win/com_ref.win32.h"
#include "shared/lgr.h"

namespace wasapi {

namespace {
// Finds out what an endpoint can do and changes its rate. The channel and rate queries first go
// through ensure_discovered(), which runs discover_formats() until it has succeeded once; the
// results stay in the endpoint's context, the rates under `rates_mutex` and the rest in atomics.
// The discovery reads rate ranges from the pins of the kernel-streaming filter and fills them in
// with exclusive-mode format checks, or uses those checks alone when no pin gives a range.
// ad_set_sample_rate() is independent of it: it rewrites the system's device format and leaves the
// cached rate as it was.
constexpr uint32_t area = lgr_area_audio;

// The only rates that are tried with a format check; any other rate can enter the list only as the
// end of a driver's range.
constexpr double standard_rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 384000};

// {8C134960-51AD-11CF-878A-94F801C10000}
constexpr GUID pin_property_set = {0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
constexpr uint32_t pin_ctypes = 1, pin_dataflow = 2, pin_dataranges = 3, pin_interfaces = 5, pin_mediums = 6,
                   pin_communication = 7;
constexpr uint32_t identifier_size = 24;  // KSIDENTIFIER
constexpr uint32_t data_range_size = 84;  // KSDATARANGE_AUDIO
// Bounds on what a driver answers: a filter has a handful of pins, a pin's list a few dozen items.
constexpr uint32_t pins_max = 256;
// Ample for real lists: (65536 - 8) / 84 leaves room for 780 audio ranges.
constexpr uint32_t pin_list_bytes_max = 64 * 1024;

// The kernel-streaming filter, closed however the discovery ends.
class filter_t {
 public:
  explicit filter_t(HANDLE h) : m_handle(h) {}
  ~filter_t() {
    // A failed open leaves INVALID_HANDLE_VALUE here, and there is nothing to close.
    if (m_handle != INVALID_HANDLE_VALUE) system().close_filter(m_handle);
  }
  // A copy would close the same handle twice.
  filter_t(const filter_t&) = delete;
  filter_t& operator=(const filter_t&) = delete;
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

#pragma pack(push, 4)
struct pin_request_t {  // KSP_PIN
  GUID set;
  uint32_t id;
  uint32_t flags;  // 1: get
  uint32_t pin;
  uint32_t reserved;
};
struct multiple_item_t {  // KSMULTIPLE_ITEM
  uint32_t size;
  uint32_t count;
};
#pragma pack(pop)
// The struct is handed to the driver as raw bytes, so its layout is fixed: 16 for the GUID and
// four fields of 4.
static_assert(sizeof(pin_request_t) == 32);


bool get_pin_property(HANDLE filter, uint32_t pin, uint32_t property, void* out, uint32_t size) {
  const pin_request_t request{pin_property_set, property, 1, pin, 0};
  uint32_t returned = 0, error = 0;
  // An answer of another length counts as a failure, so a caller never uses a value that was only
  // partly filled.
  if (system().pin_property(filter, &request, sizeof request, out, size, &returned, &error) && returned == size) return true;
  lgr_err(area, "audio_devices.win.wasapi, get_pin_property %u of pin %u failed, error: %u", property, pin, error);
  return false;
}

// The variable answer: the buffer holding a KSMULTIPLE_ITEM and its items, or empty.
std::vector<uint8_t> get_pin_list(HANDLE filter, uint32_t pin, uint32_t property) {
  const pin_request_t request{pin_property_set, property, 1, pin, 0};
  uint32_t returned = 0, error = 0;
  // Asks for the size alone, with no buffer. ERROR_MORE_DATA is the normal answer to that and
  // `returned` then holds the bytes needed; any other error, or a size of 0, means there is no
  // list.
  const bool ok = system().pin_property(filter, &request, sizeof request, nullptr, 0, &returned, &error);
  if ((!ok && error != ERROR_MORE_DATA) || returned == 0) return {};
  if (returned > pin_list_bytes_max) {
    lgr_err(area, "audio_devices.win.wasapi, get_pin_property %u of pin %u: an answer of %u bytes is refused", property,
            pin, returned);
    return {};
  }
  std::vector<uint8_t> buffer(returned);
  uint32_t got = 0;
  if (!system().pin_property(filter, &request, sizeof request, buffer.data(), returned, &got, &error) && got != returned)
    return {};
  // The second answer may be shorter than the first announced, so the unused tail is cut off; a
  // larger count is held to the buffer's real size.
  buffer.resize(std::min(got, returned));
  return buffer;
}

// The items of a KSMULTIPLE_ITEM answer, each at least `item_min` bytes; false (logged) when the
// header does not fit the answer, there are no items, or an item is smaller than what is read.
bool pin_items(const std::vector<uint8_t>& buffer, uint32_t property, uint32_t item_min, uint32_t* count,
               uint32_t* stride) {
  multiple_item_t head{};
  bool ok = buffer.size() >= sizeof head;
  if (ok) {
    std::memcpy(&head, buffer.data(), sizeof head);
    // The count is tested before it divides, and dividing the size avoids a product of count and
    // item size that could overflow. Example: size 176 and count 2 give (176 - 8) / 2 = 84, just
    // enough for an audio range; count 3 gives 56 and is refused.
    ok = head.size >= sizeof head && head.size <= buffer.size() && head.count > 0 &&
         (head.size - sizeof head) / head.count >= item_min;
  }
  if (!ok) {
    lgr_err(area, "audio_devices.win.wasapi, get_pin_property %u: a list that does not fit its answer is ignored", property);
    return false;
  }
  *count = head.count;
  *stride = (head.size - static_cast<uint32_t>(sizeof head)) / head.count;
  return true;
}

// The ids of a pin's standard-set identifiers (interfaces or mediums).
std::set<uint32_t> pin_identifier_ids(HANDLE filter, uint32_t pin, uint32_t property) {
  std::set<uint32_t> ids;
  const std::vector<uint8_t> buffer = get_pin_list(filter, pin, property);
  uint32_t count = 0, stride = 0;
  if (buffer.empty() || !pin_items(buffer, property, identifier_size, &count, &stride)) return ids;
  for (uint32_t i = 0; i < count; ++i) {
    // Items follow the 8-byte header, `stride` apart. pin_items() has checked that count times
    // stride stays within the buffer.
    const uint8_t* item = buffer.data() + sizeof(multiple_item_t) + static_cast<size_t>(i) * stride;
    GUID set;
    uint32_t id;
    // Copied out rather than read through a cast, since a byte buffer promises no alignment for
    // the fields.
    std::memcpy(&set, item, sizeof set);
    std::memcpy(&id, item + 16, sizeof id);
    // Ids count only within their set, so an id from a driver's private set must not pass for a
    // standard one.
    if (set == GUID{0x1A8766A0, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}} ||  // KSINTERFACESETID_Standard
        set == GUID{0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}})    // KSMEDIUMSETID_Standard
      ids.insert(id);
  }
  return ids;
}

// Both ends are included; a pin with one fixed rate has them equal.
struct range_t {
  uint32_t min_rate, max_rate;
};

// Adds to what earlier pins gave; a pin whose list is missing or malformed adds nothing.
void append_ranges(HANDLE filter, uint32_t pin, std::vector<range_t>& ranges) {
  const std::vector<uint8_t> buffer = get_pin_list(filter, pin, pin_dataranges);
  uint32_t count = 0, stride = 0;
  if (buffer.empty() || !pin_items(buffer, pin_dataranges, data_range_size, &count, &stride)) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* item = buffer.data() + sizeof(multiple_item_t) + static_cast<size_t>(i) * stride;
    range_t r;
    std::memcpy(&r.min_rate, item + 76, 4);  // MinimumSampleFrequency
    std::memcpy(&r.max_rate, item + 80, 4);  // MaximumSampleFrequency
    ranges.push_back(r);
  }
}

// `format` holds a whole format (read_device_format checked its extra bytes).
bool exclusive_ok(IAudioClient* client, std::vector<uint8_t> format, double rate) {
  // `format` is a by-value copy, so the rates written here do not reach the caller's bytes or the
  // next check.
  WAVEFORMATEX* wf = reinterpret_cast<WAVEFORMATEX*>(format.data());
  const double bytes_per_second = double(wf->wBitsPerSample / 8) * wf->nChannels * rate;
  // The byte rate must fit a DWORD, and converting a larger double would be undefined. For 16
  // bits, 2 channels and 48000 it is 2 * 2 * 48000 = 192000.
  if (bytes_per_second > 4294967295.0) return false;
  wf->nSamplesPerSec = static_cast<DWORD>(rate);
  wf->nAvgBytesPerSec = static_cast<DWORD>(bytes_per_second);
  // Compared with S_OK because S_FALSE, also a success code, means that the format as given is not
  // supported.
  return client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, wf, nullptr) == S_OK;
}

// The one reference passes to the caller; null (logged) on failure.
IPolicyConfig* policy_config() {
  IPolicyConfig* policy = nullptr;
  const HRESULT hr = system().create_policy_config(&policy);
  if (FAILED(hr) || !policy) {
    lgr_err(area, "audio_devices.win.wasapi, policy_config failed to instantiate IPolicyConfig, hr: 0x%x", unsigned(hr));
    return nullptr;
  }
  return policy;
}

// `format` must not be empty: the copy takes a whole WAVEFORMATEX from its start.
uint16_t format_channels(const std::vector<uint8_t>& format) {
  WAVEFORMATEX wf;
  std::memcpy(&wf, format.data(), sizeof wf);
  return wf.nChannels;
}

// Success is remembered; after a failure the next query repeats everything, filter included. The
// work runs on the querying thread and takes no lock, so two first queries may both do it.
bool ensure_discovered(ad_cx_t& dev) {
  if (dev.formats_discovered) return true;
  const bool ok = discover_formats(dev, nullptr);
  dev.formats_discovered = ok;
  return ok;
}
}  // namespace

bool discover_formats(ad_cx_t& dev, IMMDevice* given) {
  com_ref_t<IMMDevice> own;
  IMMDevice* device = given;
  if (!device) {
    // Held in `own` so that it is released on every return; a device given by the caller is left
    // to the caller.
    own.p = get_mm_device(dev);
    device = own.p;
    if (!device) return false;
  }
  const std::wstring path = find_wave_device(dev, device);
  if (path.empty()) return false;
  uint32_t error = 0;
  const filter_t owned_filter(system().open_filter(path.c_str(), &error));
  const HANDLE filter = owned_filter.get();
  if (filter == INVALID_HANDLE_VALUE) {
    lgr_err(area, "audio_devices.win.wasapi, CreateFileW cannot open %S, GetLastError: %u", path.c_str(), error);
    return false;
  }
  uint32_t pins = 0;
  // The pin count belongs to the filter as a whole, so the pin number 0 sent with it selects
  // nothing.
  if (!get_pin_property(filter, 0, pin_ctypes, &pins, sizeof pins)) return false;
  if (pins > pins_max) {
    lgr_err(area, "audio_devices.win.wasapi, discover_formats: a filter of %u pins is refused", pins);
    return false;
  }
  std::vector<range_t> ranges;
  for (uint32_t pin = 0; pin < pins; ++pin) {
    uint32_t communication = 0, flow = 0;
    // Falls back to 0, which the test below rejects, so a pin that cannot answer is passed over.
    if (!get_pin_property(filter, pin, pin_communication, &communication, sizeof communication)) communication = 0;
    // The flow is seen from the filter: 1 is data going in (playback), 2 is data coming out
    // (recording). Pins of the opposite direction are skipped, while a pin whose flow cannot be
    // read stays in.
    if (get_pin_property(filter, pin, pin_dataflow, &flow, sizeof flow) &&
        ((flow == 1 && dev.is_input) || (flow == 2 && !dev.is_input)))
      continue;
    const std::set<uint32_t> interfaces = pin_identifier_ids(filter, pin, pin_interfaces);
    const std::set<uint32_t> mediums = pin_identifier_ids(filter, pin, pin_mediums);
    // Keeps pins that a client can connect to (1 sink, 3 both) and that offer standard or looped
    // streaming over the standard medium.
    if ((communication == 1 || communication == 3) && (interfaces.count(0) || interfaces.count(1)) && mediums.count(0))
      append_ranges(filter, pin, ranges);
  }

  int channels = 0;
  // The set drops duplicates from overlapping ranges and gives the ascending order that
  // `sample_rates` promises.
  std::set<double> rates;
  com_ref_t<IAudioClient> client;
  const std::vector<uint8_t> format = read_device_format(device);
  if (SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.out()))) &&
      client.p && !format.empty()) {
    if (!ranges.empty()) {
      // The fallback, replaced below when the policy object can report its own device format.
      channels = format_channels(format);
      com_ref_t<IPolicyConfig> policy;
      if (SUCCEEDED(system().create_policy_config(policy.out())) && policy.p) {
        WAVEFORMATEX* policy_format = nullptr;
        if (SUCCEEDED(policy.p->GetDeviceFormat(dev.id.c_str(), FALSE, &policy_format)) && policy_format) {
          channels = policy_format->nChannels;
          ::CoTaskMemFree(policy_format);
        }
      }
      for (const range_t& r : ranges) {
        // The ends are taken on the driver's word and only the standard rates strictly between
        // them are checked. For 44100 to 96000, both ends go in and 48000 and 88200 are tried.
        rates.insert(r.min_rate);
        rates.insert(r.max_rate);
        for (double rate : standard_rates)
          if (rate > r.min_rate && rate < r.max_rate && exclusive_ok(client.p, format, rate)) rates.insert(rate);
      }
    } else {
      // Without ranges, the list holds just the standard rates that pass the check.
      channels = format_channels(format);
      for (double rate : standard_rates)
        if (exclusive_ok(client.p, format, rate)) rates.insert(rate);
    }
  }
  // Also reached when no client or format could be had; 0 channels and an empty list are then
  // stored.
  dev.num_channels = channels;
  {
    // Taken after all driver calls, so readers of the list wait only for the assignment.
    std::unique_lock lock(dev.rates_mutex);
    dev.sample_rates.assign(rates.begin(), rates.end());
  }
  return true;
}

int ad_num_input_channels(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return 0;
  // Runs for either direction, so asking a render endpoint for its inputs also triggers the
  // discovery before answering 0.
  ensure_discovered(*ad);
  return ad->is_input ? ad->num_channels.load() : 0;
}

int ad_num_output_channels(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return 0;
  ensure_discovered(*ad);
  return ad->is_input ? 0 : ad->num_channels.load();
}

std::vector<double> ad_sample_rates(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return {};
  ensure_discovered(*ad);
  // The list is copied under the lock. If the discovery failed, this is whatever was stored
  // before.
  std::shared_lock lock(ad->rates_mutex);
  return ad->sample_rates;
}

bool ad_set_sample_rate(const std::shared_ptr<ad_cx_t>& ad, double rate) {
  if (!ad) return false;
  // Must precede the conversion to DWORD below, which is undefined for NaN, infinities and values
  // out of range.
  if (!std::isfinite(rate) || rate <= 0 || rate > 2147483647.0) {
    lgr_err(area, "audio_devices.win.wasapi, ad_set_sample_rate, a rate that no format can carry is refused");
    return false;
  }
  com_ref_t<IPolicyConfig> policy{policy_config()};
  if (!policy.p) {
    lgr_err(area, "audio_devices.win.wasapi, ad_set_sample_rate failed to instantiate IPolicyConfig");
    return false;
  }
  com_ref_t<IMMDevice> device{get_mm_device(*ad)};
  if (!device.p) {
    lgr_err(area, "audio_devices.win.wasapi, get_mm_device failed");
    return false;
  }
  // Allocated by COM, as is `format` below; from here on each exit has to free what it has
  // received.
  LPWSTR id = nullptr;
  HRESULT hr = device.p->GetId(&id);
  if (FAILED(hr) || !id) {
    lgr_err(area, "audio_devices.win.wasapi, ad_set_sample_rate IMMDevice::GetId failed with hr: 0x%x", unsigned(hr));
    return false;
  }
  WAVEFORMATEX* format = nullptr;
  hr = policy.p->GetDeviceFormat(id, FALSE, &format);
  if (FAILED(hr) || !format) {
    lgr_err(area, "audio_devices.win.wasapi, ad_set_sample_rate, IPolicyConfig::GetDeviceFormat failed with hr: 0x%x",
            unsigned(hr));
    ::CoTaskMemFree(id);
    return false;
  }
  bool ok = true;
  const DWORD wanted = static_cast<DWORD>(rate);
  // A rate already in place counts as success without touching the device. The fraction is dropped
  // before comparing: 44100.7 matches 44100.
  if (format->nSamplesPerSec != wanted) {
    format->nSamplesPerSec = wanted;
    // Has to follow the rate or the format contradicts itself: 24 bits, 2 channels and 96000 give
    // 3 * 2 * 96000 = 576000. The block alignment does not depend on the rate and stays.
    format->nAvgBytesPerSec = static_cast<DWORD>(format->wBitsPerSample / 8 * format->nChannels * rate);
    hr = policy.p->SetDeviceFormat(id, format, nullptr);
    if (FAILED(hr)) {
      lgr_err(area, "audio_devices.win.wasapi, ad_set_sample_rate, IPolicyConfig::SetDeviceFormat failed with hr: 0x%x",
              unsigned(hr));
      // No return here, so that both COM allocations are freed below.
      ok = false;
    }
  }
  ::CoTaskMemFree(format);
  ::CoTaskMemFree(id);
  return ok;
}

// Reads the stored value without a lock and without starting the discovery.
int ad_latency(const std::shared_ptr<ad_cx_t>& ad) { return ad ? ad->latency.load() : 0; }

}  // namespace wasapi
