#pragma once
// vl_driver_t: the abstract driver singleton behind the interface table. It validates every call
// (driver reference, device and object ids, out pointers), forwards property and IO calls to the
// addressed object, keeps the reference count, and calls back into the host only from its two
// serial queues (storage writes; property-change notifications), never inside a host call.
//
// Threads: entries may be called from any thread at once; the IO entries on the host's real-time
// IO thread. Every entry catches everything and answers an OSStatus.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "shared/driver/as_platform.h"

class vl_plugin_t;
class vl_box_t;
class vl_device_t;

class vl_driver_t {
 public:
  vl_driver_t();
  virtual ~vl_driver_t();
  vl_driver_t(const vl_driver_t&) = delete;
  vl_driver_t& operator=(const vl_driver_t&) = delete;

  static vl_driver_t* get_instance() { return driver_instance; }
  static AudioServerPlugInDriverRef driver_ref() { return gAudioServerPlugInDriverRef; }
  static void set_driver_ref(AudioServerPlugInDriverRef ref) { gAudioServerPlugInDriverRef = ref; }

  // The rate list of every device, constant from the start (no static-initialisation order).
  static constexpr std::array<float, 6> sample_rate_list{44100.f, 48000.f, 88200.f, 96000.f, 176400.f, 192000.f};
  static bool is_valid_sample_rate(double rate);
  static uint64_t tick_frequency;
  // Host ticks per frame at the device's nominal rate; written by initialisation and the
  // configuration change, read by the device clock.
  static std::atomic<double> vl_device_ticks_per_frame;

  // Virtual slots the concrete driver may replace.
  virtual OSStatus initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host) = 0;
  virtual OSStatus add_device_client(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                     const AudioServerPlugInClientInfo* info);
  virtual OSStatus remove_device_client(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                        const AudioServerPlugInClientInfo* info);
  virtual OSStatus device_configuration_change(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                               UInt64 action, void* info) = 0;
  virtual OSStatus will_do_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                                        UInt32 operation, Boolean* will_do, Boolean* in_place);

  HRESULT query_interface(void* driver, REFIID uuid, LPVOID* out);
  ULONG add_ref(void* driver);
  ULONG release(void* driver);
  OSStatus create_device(AudioServerPlugInDriverRef driver, CFDictionaryRef description,
                         const AudioServerPlugInClientInfo* info, AudioObjectID* out);
  OSStatus destroy_device(AudioServerPlugInDriverRef driver, AudioObjectID device);
  OSStatus device_configuration_change_abort(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64 action,
                                             void* info);
  Boolean has_property(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                       const AudioObjectPropertyAddress* address);
  OSStatus is_property_settable(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                const AudioObjectPropertyAddress* address, Boolean* out);
  OSStatus get_property_data_size(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                  const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                  const void* qualifier, UInt32* out);
  OSStatus get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, UInt32* out_size, void* data);
  OSStatus set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, const void* data);
  OSStatus start_io(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
  OSStatus stop_io(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
  // [IO thread] never blocks on a lock that a host call holds for long; allocates nothing.
  OSStatus get_zero_time_stamp(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                               Float64* sample_time, UInt64* host_time, UInt64* seed);
  // [IO thread] validation only.
  OSStatus begin_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                              UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* info);
  // [IO thread] allocates nothing and never blocks on the host.
  OSStatus do_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream,
                           UInt32 client, UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* info,
                           void* main_buffer, void* secondary_buffer);
  OSStatus end_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                            UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* info);

  // Host callbacks, each a no-op before `initialize` (no host) and run on a queue later.
  void properties_changed(AudioObjectID id, const AudioObjectPropertyAddress& address);
  void properties_changed(AudioObjectID id, const AudioObjectPropertyAddress& address, uint64_t delay_ns);
  void properties_changed(AudioObjectID id, UInt32 count, const AudioObjectPropertyAddress& first,
                          const AudioObjectPropertyAddress& second);
  void write_to_storage(const std::string& key, CFBooleanRef value);

  vl_device_t* device_by_id(uint32_t id) const;

  std::shared_ptr<vl_plugin_t> get_plugin() const { return m_plugin; }
  std::shared_ptr<vl_box_t> get_box() const { return m_box; }
  AudioServerPlugInHostRef get_host() const { return m_host.load(std::memory_order_acquire); }
  int get_io_start_count() const { return m_io_start_count.load(); }
  ULONG get_ref_count() const;
  void set_ref_count(ULONG n);  // tests

  // Identity texts, filled by the concrete driver before it builds its objects.
  std::string manufacturer, box_uid, plugin_bundle_id, model_name, serial_no, firmware_version, box_storage_key;
  float min_db = -96.f, max_db = 0.f;

 protected:
  static vl_driver_t* driver_instance;
  void check_driver_ref(const void* driver) const;
  void set_host(AudioServerPlugInHostRef host) { m_host.store(host, std::memory_order_release); }

  std::shared_ptr<vl_plugin_t> m_plugin;
  std::shared_ptr<vl_box_t> m_box;
  std::mutex m_mutex;

 private:
  static AudioServerPlugInDriverRef gAudioServerPlugInDriverRef;

  std::atomic<AudioServerPlugInHostRef> m_host{nullptr};
  ULONG m_ref_count = 0;
  dispatch_queue_t m_storage_queue = nullptr;
  dispatch_queue_t m_notify_queue = nullptr;
  std::atomic<int> m_io_start_count{0};
};
