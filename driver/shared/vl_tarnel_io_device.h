#pragma once
// vl_tarnel_io_device_t: the one virtual device "Tarnel IO", two input and two output channels.
// Applications play into its output and record from its input; each IO cycle moves the output
// into the shared memory and takes the input out of it.

#include <cstdint>
#include <string>

#include "shared/driver/vl_device.h"

struct veltrona_device_description_t {
  std::string device_name;
  std::string device_UID;
  std::string icon;
  uint32_t input_channels;
  uint32_t output_channels;
};

class vl_tarnel_io_device_t : public vl_device_t {
 public:
  explicit vl_tarnel_io_device_t(const veltrona_device_description_t& description);

  OSStatus get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, UInt32* out_size, void* data) override;
  OSStatus set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size, const void* qualifier,
                             UInt32 data_size, const void* data, UInt32* count,
                             AudioObjectPropertyAddress* changed) override;
  OSStatus remove_device_client(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                const AudioServerPlugInClientInfo* info) override;
  // [IO thread] never blocks on the host, never allocates.
  OSStatus do_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream,
                           UInt32 client, UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* info,
                           void* main_buffer, void* secondary_buffer) override;
  OSStatus start_io() override;
  OSStatus stop_io() override;

 private:
  std::string m_icon;
};
