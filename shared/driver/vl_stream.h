#pragma once
// vl_stream_t: one stream of a device. It serves one format: 32-bit float linear PCM, packed,
// interleaved, with the device's channel count, at any rate of the rate list. A format set can
// only change the rate, which goes through the host's configuration change.

#include "shared/driver/vl_audio_object.h"

class vl_device_t;

class vl_stream_t : public vl_audio_object_t {
 public:
  vl_stream_t(const uint32_t& device_id, const vl_device_scope_e& scope, const std::string& name);

  OSStatus get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, UInt32* out_size, void* data) override;
  OSStatus set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, const void* data, UInt32* count,
                             AudioObjectPropertyAddress* changed) override;

 private:
  vl_device_t* owner_device(AudioObjectID requested) const;
  static AudioStreamBasicDescription format_of(const vl_device_t& dev, double rate);

  uint32_t m_is_active = 1;
};
