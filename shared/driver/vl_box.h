#pragma once
// vl_box_t: the virtual piece of hardware that holds the device. The user acquires or releases
// it; its name and identify request are settable. The acquired flag and the name are guarded by
// the object's mutex.

#include "shared/driver/vl_audio_object.h"
#include "shared/driver/vl_property_io.h"

class vl_box_t : public vl_audio_object_t {
 public:
  explicit vl_box_t(const std::string& name);
  ~vl_box_t() override;

  OSStatus get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, UInt32* out_size, void* data) override;
  OSStatus set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, const void* data, UInt32* count,
                             AudioObjectPropertyAddress* changed) override;

  bool is_acquired() const;
  // Restores the flag without storing or notifying (host storage at initialisation).
  void restore_acquired(bool acquired);
  // Takes its own reference to `name`; releases the old one.
  void set_name(CFStringRef name);
  bool has_name() const;

 private:
  bool m_acquired = true;
  CFStringRef m_name = nullptr;
  vl_cf_string_cache_t m_model_name, m_manufacturer, m_serial_no, m_firmware_version, m_box_uid;
};
