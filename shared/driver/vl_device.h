/*
 * Connects the driver's entry points to a device: vl_driver_t checks the id and then calls the
 * virtual methods here. Property and clock handling have a shared implementation, driven by
 * protected fields that a derived class can set, while the IO methods are left pure. The client
 * count and clock counter are read under the object's mutex, and the sample rate is atomic so that
 * it can be read without it.
 */
#pragma once
// vl_device_t: the framework's abstract audio device. The concrete device supplies IO (start,
// stop, the IO step), the removal of a client, its class and its icon.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/driver/vl_audio_object.h"
#include "shared/driver/vl_property_io.h"

// Forward declarations are enough for the shared_ptr members; code that uses the objects behind
// them must include their headers.
class vl_stream_t;
class vl_volume_control_t;
class vl_mute_control_t;
class vl_datasource_control_t;

class vl_device_t : public vl_audio_object_t {
 public:
  vl_device_t(const std::string& name, uint32_t input_channels, uint32_t output_channels);

  virtual OSStatus add_device_client(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                     const AudioServerPlugInClientInfo* info) {
    return 0;
  }
  virtual OSStatus remove_device_client(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                        const AudioServerPlugInClientInfo* info) = 0;
  // [IO thread] allocates nothing.
  virtual OSStatus do_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream,
                                   UInt32 client, UInt32 operation, UInt32 frames,
                                   const AudioServerPlugInIOCycleInfo* info, void* main_buffer,
                                   void* secondary_buffer) = 0;
  // [IO thread] the device clock; allocates nothing.
  virtual OSStatus get_zero_time_stamp(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                                       Float64* sample_time, UInt64* host_time, UInt64* seed);
  virtual OSStatus start_io() = 0;
  virtual OSStatus stop_io() = 0;
  // The driver calls this after an accepted stop_io that matches the last counted start_io. Its
  // count covers the whole driver, not one device.
  virtual void stop_all() {}
  // Stores the rate and nothing else. The clock runs on vl_driver_t::vl_device_ticks_per_frame,
  // which this default leaves alone.
  virtual void set_sample_rate(double rate) { m_nominal_sample_rate.store(rate); }

  static bool is_valid_id(uint32_t id);

  OSStatus get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, UInt32* out_size, void* data) override;
  OSStatus set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, const void* data, UInt32* count,
                             AudioObjectPropertyAddress* changed) override;

  double get_sample_rate() const { return m_nominal_sample_rate.load(); }
  uint32_t input_stream_id() const;
  uint32_t output_stream_id() const;
  const std::string& get_device_name() const { return m_device_name; }
  const std::string& get_device_uid() const { return m_device_uid; }
  uint32_t max_channels() const { return std::max(m_input_channels, m_output_channels); }
  uint32_t get_safety_offset() const { return m_safety_offset; }
  uint32_t get_bytes_per_sample() const { return m_bytes_per_sample; }
  uint32_t get_bits_per_channel() const { return m_bits_per_channel; }
  uint32_t get_bytes_per_frame() const { return m_bytes_per_frame; }
  uint64_t get_io_client_count() const;
  // Asks the host, on the global queue, for a configuration change of every device to `rate`.
  static void request_rate_change(double rate);

  // These pointers start out null; the stream id getters turn a null stream into id 0.
  std::shared_ptr<vl_stream_t> m_input_stream, m_output_stream;
  std::shared_ptr<vl_mute_control_t> m_input_mute, m_output_mute;
  std::shared_ptr<vl_volume_control_t> m_input_volume, m_output_volume;
  std::shared_ptr<vl_datasource_control_t> m_input_datasource, m_output_datasource;

 protected:
  uint64_t m_io_client_count = 0;
  std::string m_device_name;
  std::string m_device_uid;
  uint32_t m_input_stream_count = 0, m_output_stream_count = 0;
  // Number of clock periods passed since m_anchor_host_time, guarded by the device mutex.
  uint64_t m_zts_counter = 0;
  uint32_t m_input_channels, m_output_channels;
  uint32_t m_safety_offset = 0;
  uint32_t m_bytes_per_sample = 4;
  uint32_t m_bits_per_channel = 32;
  // Equals 2 channels of 4 bytes. The constructor does not derive it from its channel arguments.
  uint32_t m_bytes_per_frame = 8;
  std::atomic<double> m_nominal_sample_rate{44100.0};
  std::string m_manufacturer;
  std::string m_model_uid;
  // Divided by the larger channel count to give the clock period in frames: 262144 / 2 = 131072.
  uint32_t m_zts_base = 0x40000;
  uint64_t m_anchor_host_time = 0;
  // The global list must be as long as the input and output lists together, because its reported
  // size is computed from those two.
  std::vector<uint32_t> m_global_owned, m_input_owned, m_output_owned, m_controls;
  // The caches build CFStrings (allocating) under their own mutex, never under the device mutex
  // that the IO thread's zero-time-stamp request takes.
  vl_cf_string_cache_t m_uid_cache, m_model_uid_cache, m_manufacturer_cache, m_name_cache;
  std::mutex m_text_mutex;
};
