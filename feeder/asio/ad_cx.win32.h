#pragma once
// The ASIO device layer's own types: the manager (adm_cx_t), one device context per driver class
// id (ad_cx_t), one driver instance (asio_device_t) and the running buffer set (asio_buffers_t),
// with the layer's internal functions. The public face is plug-in/devices/audio_devices.h and
// feeder/feeder_devices.h.
//
// Threads: the feeder's main thread (command handlers and posted tasks; the only thread that
// creates driver instances, calls the driver's non-callback methods and takes device_lock
// exclusively), the driver's callback threads (the buffer switch and the driver's messages) and
// the health timer's thread. Values read across them are atomics.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "feeder/asio/asio.h"
#include "feeder/asio/asio_callback_sets.h"
#include "feeder/feeder_devices.h"
#include "plug-in/devices/mt_notification.h"
#include "shared/timer_threaded.win32.h"

struct driver_entry_t {
  CLSID clsid{};  // all zeros: the empty entry
  std::string name;
};

struct clsid_less_t {
  bool operator()(const CLSID& a, const CLSID& b) const { return std::memcmp(&a, &b, sizeof(CLSID)) < 0; }
};

// The braced registry form, or "" when it cannot be made.
std::string clsid_text(const CLSID& clsid);

// One instance of a driver: created and initialised by the constructor on the main thread.
class asio_device_t {
 public:
  explicit asio_device_t(const driver_entry_t& entry);
  // Adopts one reference of a driver object made elsewhere, initialised. [tests]
  explicit asio_device_t(IASIO* adopted) : iface(adopted), initialised(adopted != nullptr) {}
  ~asio_device_t();
  asio_device_t(const asio_device_t&) = delete;
  asio_device_t& operator=(const asio_device_t&) = delete;

  IASIO* iface = nullptr;
  bool initialised = false;
};

class asio_buffers_t;

struct ad_cx_t {
  CLSID clsid{};
  std::string name;
  std::weak_ptr<adm_cx_t> adm;
  std::atomic<double> sample_rate{0};  // also written by the driver's rate callbacks
  std::atomic<double> requested_sample_rate{0};  // these three are also read by a stream's reader
  std::vector<double> sample_rates;
  std::shared_mutex sample_rates_lock;
  std::atomic<int32_t> preferred_buffer_size{0};
  std::atomic<int32_t> requested_buffer_size{0};
  std::vector<int32_t> buffer_sizes;
  std::shared_mutex buffer_sizes_lock;
  int32_t num_input_channels = 0;
  int32_t num_output_channels = 0;
  int32_t input_latency = 0;
  int32_t output_latency = 0;
  std::shared_mutex device_lock;
  std::atomic<bool> reconfig_pending{false};
  std::mutex gate_mutex;
  std::shared_ptr<asio_device_t> driver;
  std::shared_ptr<asio_buffers_t> buffers;
  std::atomic<bool> started{false};
  std::atomic<bool> valid{false};
  bool caps_known = false;
  std::atomic<bool> late_reported{false};
  std::atomic<bool> needs_query{true};
  std::mutex query_mutex;
  std::vector<audio_callback_it*> callbacks;
  std::atomic<int64_t> last_callback_ms{0};
  std::shared_ptr<timer_threaded_t> health_timer = std::make_shared<timer_threaded_t>();
};

struct adm_cx_t {
  adm_cx_t();
  ~adm_cx_t();
  adm_cx_t(const adm_cx_t&) = delete;
  adm_cx_t& operator=(const adm_cx_t&) = delete;

  bool com_initialized = false;
  DWORD main_thread = 0;  // the constructing thread, whose apartment makes every driver instance
  std::weak_ptr<ad_cx_t> default_input;
  std::weak_ptr<ad_cx_t> default_output;
  std::map<CLSID, std::shared_ptr<ad_cx_t>, clsid_less_t> devices;  // memcmp order of the class ids
  std::shared_mutex devices_lock;
  mt_notification_tt<audio_device_change_it*> subscribers;
  std::map<CLSID, uint32_t, clsid_less_t> dev_ids;
  std::unordered_map<uint32_t, CLSID> dev_clsids;
  std::shared_mutex dev_ids_lock;
  uint32_t next_dev_id = adm_dev_id_first;
  std::mutex host_mutex;
  adm_host_t host;  // empty functions until the feeder installs its host
};

// Registry walk and merge (adm).
std::map<CLSID, driver_entry_t, clsid_less_t> enum_asio_drivers();
driver_entry_t read_driver_entry(HKEY parent, const wchar_t* key_name);
void update_device_list(const std::shared_ptr<adm_cx_t>& adm);
uint32_t adm_dev_id_of(adm_cx_t& adm, const CLSID& clsid);

// Capabilities (context). [main thread]
bool query_device_caps(const std::shared_ptr<ad_cx_t>& ad, asio_device_t& instance);
bool ensure_instantiated(const std::shared_ptr<ad_cx_t>& ad);
// The reported buffer size: the running set's, else the requested, else the preferred one.
int32_t ad_reported_buffer_size(const std::shared_ptr<ad_cx_t>& ad);

// Start and stop. [main thread]; the _int forms with device_lock held exclusively.
bool ad_start_int(const std::shared_ptr<ad_cx_t>& ad);
void ad_stop_int(const std::shared_ptr<ad_cx_t>& ad);
bool resync_device(const std::shared_ptr<ad_cx_t>& ad);
bool request_resync(const std::weak_ptr<ad_cx_t>& ad);
// [driver thread] posts request_resync to the main thread.
void schedule_resync_device(const std::shared_ptr<ad_cx_t>& ad);
// [driver thread] the driver asked for a new buffer size; `driver` is the asking set's instance.
bool handle_bs_change(const std::weak_ptr<ad_cx_t>& ad, const std::shared_ptr<asio_device_t>& driver,
                      int32_t running_frames);

// Change dispatch. [any thread] posts; [main thread] notifies at once.
void ad_dispatch_notify_clients_int(const std::shared_ptr<ad_cx_t>& ad, uint32_t ch_flags);
void ad_notify_clients_int(const std::shared_ptr<ad_cx_t>& ad, uint32_t ch_flags);
// [any thread] runs the task on the main thread (at once while the feeder has no host).
void adm_post(const std::shared_ptr<adm_cx_t>& adm, std::function<void()> task);

// The running buffer set of a started device: the driver's double buffers, the float buffers of
// the callbacks and the driver's four callbacks.
class asio_buffers_t final : public asio_callbacks_cx_it {
 public:
  asio_buffers_t(const std::shared_ptr<ad_cx_t>& device, std::shared_ptr<asio_device_t> driver);
  ~asio_buffers_t() override;
  asio_buffers_t(const asio_buffers_t&) = delete;
  asio_buffers_t& operator=(const asio_buffers_t&) = delete;

  bool created() const { return m_created; }
  int32_t frames() const { return m_frames; }

  // [driver thread] never allocates; blocks only for the callbacks' round trips.
  void bufferSwitch(int32_t index, ASIOBool direct) override;
  void sampleRateDidChange(ASIOSampleRate rate) override;
  int32_t asioMessage(int32_t selector, int32_t value, void* message, double* opt) override;
  ASIOTime* bufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool direct) override;

 private:
  void buffer_switch_int(const std::shared_ptr<ad_cx_t>& ad, const ASIOTime* time, int32_t index);
  void check_late_switches(const std::shared_ptr<ad_cx_t>& ad, const ASIOTime* time);
  void skip_logged(const char* what, long value);

  std::weak_ptr<ad_cx_t> m_device;
  std::shared_ptr<asio_device_t> m_driver;
  std::shared_ptr<asio_callback_gen_t> m_callback_set;
  std::vector<ASIOChannelInfo> m_channel_infos;
  std::vector<ASIOBufferInfo> m_buffer_infos;
  std::vector<float> m_input_samples, m_output_mix, m_output_scratch;
  std::vector<float*> m_input_ptrs, m_mix_ptrs, m_scratch_ptrs;
  uint64_t m_previous_switch_us = 0;
  int32_t m_late_switches = 0;
  int32_t m_frames = 0;
  int32_t m_inputs = 0;
  int32_t m_outputs = 0;
  bool m_created = false;
  std::atomic<bool> m_skip_logged{false};
};

// Bounds of a buffer set: channels per direction, frames, and the samples request it would send.
constexpr int32_t asio_channels_max = 512;
constexpr int32_t asio_frames_max = 32768;
constexpr uint64_t asio_request_bytes_max = 16u << 20;
