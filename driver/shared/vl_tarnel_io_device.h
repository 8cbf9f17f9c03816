#pragma once
// vl_tarnel_io_device_t: the one virtual device "Tarnel IO", two input and two output channels.
// Applications play into its output and record from its input; each IO cycle moves the output
// into the shared memory and takes the input out of it.

#include <cstdint>
#include <string>

#include <memory>
#include <vector>

#include "driver/shared/vl_tarnel_io_host.h"
#include "shared/driver/vl_device.h"
#include "shared/driver/vl_fader.h"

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

  vl_tarnel_io_host_t& shm_host() { return *m_host; }

 private:
  // [IO thread]
  void read_input(uint64_t sample_time, uint32_t frames, float* main);
  void write_mix(uint64_t sample_time, uint32_t frames, float* main);

  std::string m_icon;
  std::unique_ptr<vl_tarnel_io_host_t> m_host;
  vl_fader_t m_input_fader{30.f, 0.f, 0, 0.f};
  vl_fader_t m_output_fader{30.f, 0.f, 0, 0.f};
  // Staging of one ring's worth of frames per channel, allocated once.
  std::vector<float> m_in_block, m_out_block;
  std::vector<float*> m_in_ptrs, m_out_ptrs;
  std::vector<DSPSplitComplex> m_in_split, m_out_split;
};
