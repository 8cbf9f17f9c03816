#include "shared/driver/vl_device.h"

#include <algorithm>

#include "shared/driver/vl_driver.h"
#include "shared/driver/vl_exception.h"

vl_device_t::vl_device_t(const std::string& name, uint32_t input_channels, uint32_t output_channels)
    : vl_audio_object_t(name), m_input_channels(input_channels), m_output_channels(output_channels) {
  devices().push_back(get_id());
}

bool vl_device_t::is_valid_id(uint32_t id) {
  const auto& d = devices();
  return std::find(d.begin(), d.end(), id) != d.end();
}

uint32_t vl_device_t::input_stream_id() const { return 0; }
uint32_t vl_device_t::output_stream_id() const { return 0; }

uint64_t vl_device_t::get_io_client_count() const {
  std::lock_guard lock(m_mutex);
  return m_io_client_count;
}

OSStatus vl_device_t::get_zero_time_stamp(AudioServerPlugInDriverRef, AudioObjectID, UInt32, Float64*, UInt64*,
                                          UInt64*) {
  return kAudioHardwareIllegalOperationError;
}

OSStatus vl_device_t::get_property_data(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                        const AudioObjectPropertyAddress*, UInt32, const void*, UInt32, UInt32*,
                                        void*) {
  return kAudioHardwareUnknownPropertyError;
}

OSStatus vl_device_t::set_property_data(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                        const AudioObjectPropertyAddress*, UInt32, const void*, UInt32, const void*,
                                        UInt32*, AudioObjectPropertyAddress*) {
  return kAudioHardwareUnknownPropertyError;
}
