#pragma once
// The WASAPI back-end's manager and endpoint contexts, shared by its sources.
#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "plug-in/devices/mt_notification.h"
#include "plug-in/win/adm_dispatch.win32.h"
#include "plug-in/win/audio_devices.win.wasapi.h"
#include "shared/adm_message_window.win32.h"

namespace wasapi {

class DeviceNotificationClientBase;
struct ad_stream_cx_t;

// Held by std::shared_ptr with `destroy` as its deleter: whichever thread drops the last
// reference (the system's notification thread, a stream thread, the dispatch worker, the audio
// thread through the composite), the manager is destroyed on the thread that made it, which owns
// its window and its COM initialisation. When that thread has ended, the thread that dropped the
// last reference destroys what is left.
struct adm_cx_t {
  IMMDeviceEnumerator* enumerator = nullptr;  // owned reference
  DeviceNotificationClientBase* notification_client = nullptr;  // owned reference, registered
  mt_notification_tt<audio_device_change_it*> subscribers;
  std::map<std::wstring, std::shared_ptr<ad_cx_t>> devices;  // by endpoint id
  std::shared_mutex devices_mutex;
  adm_message_window_t window;  // made on the constructing thread
  bool com_initialised = false;
  // The worker "adm.dispatch_t" of the notification client, shared with it: notifications of
  // stream period changes are posted here, never sent from a stream thread.
  std::shared_ptr<adm_dispatch_t> dispatch = std::make_shared<adm_dispatch_t>();

  adm_cx_t() = default;
  adm_cx_t(const adm_cx_t&) = delete;
  adm_cx_t& operator=(const adm_cx_t&) = delete;
  ~adm_cx_t();
  static void destroy(adm_cx_t* adm);
};

struct ad_cx_t {
  std::weak_ptr<adm_cx_t> manager;
  std::wstring id;
  std::string name;
  std::shared_mutex name_mutex;
  std::vector<double> sample_rates;  // ascending
  std::shared_mutex rates_mutex;
  std::map<audio_callback_it*, std::shared_ptr<ad_stream_cx_t>> streams;  // one per callback
  std::shared_mutex streams_mutex;
  std::atomic<uint32_t> requested_buffer_size{0};  // frames; 0: none requested
  std::atomic<int> latency{0};  // frames, measured when the latest stream started
  std::atomic<double> sample_rate{48000.0};
  std::atomic<int> num_channels{0};
  std::atomic<bool> is_input{false};  // written while the context is parsed (again on a new device format)
  std::atomic<bool> formats_discovered{false};

  ad_cx_t() = default;
  ad_cx_t(const ad_cx_t&) = delete;
  ad_cx_t& operator=(const ad_cx_t&) = delete;
  // Stops the streams still in the map. When the last holder is one of their own threads (which
  // hold the endpoint for one event), they end on a thread of their own instead.
  ~ad_cx_t();
};

// The endpoint's context, made (and parsed) when the id is new; `device` is an optional IMMDevice
// of that id, whose one reference this call takes over. Empty when the endpoint cannot be resolved.
std::shared_ptr<ad_cx_t> find_or_create(const std::shared_ptr<adm_cx_t>& adm, const std::wstring& id, IMMDevice* device);
void enum_devices(const std::shared_ptr<adm_cx_t>& adm);
void parse_device(adm_cx_t& adm, ad_cx_t& dev, IMMDevice* device);
// A fresh IMMDevice of the context's id (the caller releases it), or null.
IMMDevice* get_mm_device(const ad_cx_t& dev);
// Finds the channel count and the supported rates through the endpoint's kernel-streaming filter
// and exclusive-mode format checks; true when it ran to the end. `device` may be null.
bool discover_formats(ad_cx_t& dev, IMMDevice* device);
// The device-interface path of the wave device whose function instance id is the endpoint's id;
// empty (logged) when none matches.
std::wstring find_wave_device(const ad_cx_t& dev, IMMDevice* device);
// The endpoint's shared-mode device format (PKEY_AudioEngine_DeviceFormat), as its bytes; empty
// when there is none or when its size does not hold it. The bytes hold a WAVEFORMATEX and exactly
// the extra bytes it announces (a whole WAVEFORMATEXTENSIBLE for an extensible format).
std::vector<uint8_t> read_device_format(IMMDevice* device);

}  // namespace wasapi
