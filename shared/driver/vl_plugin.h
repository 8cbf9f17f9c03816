#pragma once
// vl_plugin_t: the plug-in object (id 1): the boxes and devices the driver publishes and the
// translation of their UIDs into ids. Nothing is settable.

#include "shared/driver/vl_audio_object.h"
#include "shared/driver/vl_property_io.h"

class vl_plugin_t : public vl_audio_object_t {
 public:
  explicit vl_plugin_t(const std::string& name);

  OSStatus get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, UInt32* out_size, void* data) override;
  OSStatus set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, const void* data, UInt32* count,
                             AudioObjectPropertyAddress* changed) override;

 private:
  std::vector<uint32_t> owned_ids() const;

  vl_cf_string_cache_t m_manufacturer, m_box_uid, m_resource_bundle;
};
