#pragma once
// The device's controls, one of each per scope: volume (the linear gain the IO applies), mute
// (turns that gain to 0) and data source (offers no items here). Volume and mute are linked:
// raising the volume clears the mute; a mute change makes the host re-read the volume's scalar.
// Values are guarded by each control's mutex; the IO thread only reads them.

#include "shared/driver/vl_audio_object.h"
#include "shared/driver/vl_property_io.h"

class vl_device_t;

// Owner lookup shared by the controls: '!siz' "cannot find owner device by id" without it.
vl_device_t* vl_control_owner(uint32_t owner_id);

class vl_volume_control_t : public vl_audio_object_t {
 public:
  vl_volume_control_t(const uint32_t& device_id, const vl_device_scope_e& scope, const std::string& name);

  OSStatus get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, UInt32* out_size, void* data) override;
  OSStatus set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, const void* data, UInt32* count,
                             AudioObjectPropertyAddress* changed) override;

  // [IO thread] holds the mutex only for the read.
  float get_volume() const;
  void check_unmute();
  float volume_to_decibel(float v) const;
  float volume_to_scalar(float v) const;

 private:
  void store(float v, UInt32* count, AudioObjectPropertyAddress* changed);

  float m_volume = 1.f;
  float m_min_db = -96.f;
  float m_max_db = 0.f;
};

class vl_mute_control_t : public vl_audio_object_t {
 public:
  vl_mute_control_t(const uint32_t& device_id, const vl_device_scope_e& scope, const std::string& name);

  OSStatus get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, UInt32* out_size, void* data) override;
  OSStatus set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, const void* data, UInt32* count,
                             AudioObjectPropertyAddress* changed) override;

  // [IO thread] holds the mutex only for the read.
  bool get_mute() const;
  void set_mute(bool mute);

 private:
  bool m_mute = false;
};

class vl_datasource_control_t : public vl_audio_object_t {
 public:
  vl_datasource_control_t(const uint32_t& device_id, const vl_device_scope_e& scope, const std::string& name);

  OSStatus get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, UInt32* out_size, void* data) override;
  OSStatus set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, const void* data, UInt32* count,
                             AudioObjectPropertyAddress* changed) override;

 private:
  uint32_t m_current_item = 0;
  uint32_t m_item_count = 0;
  vl_cf_string_cache_t m_item_name;
};
