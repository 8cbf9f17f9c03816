/*
 * Implements an audio device that exchanges its sound with the other side through a host object.
 * The constructor prepares the format, staging buffers, streams and controls; property reads go to
 * the base device first, with icon and class as fallbacks here. In an IO cycle, input is received
 * per channel into staging, interleaved for the audio server and then scaled, while output is
 * scaled first, split per channel and posted. The first start sets the clock anchor and passes it
 * to the host object, the last stop clears it, and both count clients under one mutex.
 */
#include "driver/shared/vl_tarnel_io_device.h"

#include <algorithm>
#include <cstring>

#include "driver/shared/vl_const.h"
#include "shared/driver/vl_controls.h"
#include "shared/driver/vl_driver.h"
#include "shared/driver/vl_exception.h"
#include "shared/driver/vl_property_io.h"
#include "shared/driver/vl_stream.h"

vl_tarnel_io_device_t::vl_tarnel_io_device_t(const veltrona_device_description_t& d)
    : vl_device_t(d.device_UID, d.input_channels, d.output_channels), m_icon(d.icon) {
  m_device_name = d.device_name;
  m_device_uid = d.device_UID;
  m_manufacturer = vl_const_t::manufacturer_name;
  m_model_uid = vl_const_t::vl_device_model_UID;
  m_safety_offset = 64;
  m_bytes_per_sample = 4;
  m_bits_per_channel = 32;
  m_bytes_per_frame = 8;
  m_zts_base = 0x8000;
  // The first entry of the rate list is the default, so that list must not be empty.
  m_nominal_sample_rate.store(double(vl_driver_t::sample_rate_list.front()));

  m_host = std::make_unique<vl_tarnel_io_host_t>();
  // Allocates one ring length per channel up front, so the IO calls need no buffer of their own.
  // Two channels make 32768 floats, with pointers at 0 and 16384 and one split pair. Fewer than
  // two are rounded up to two, so a pair exists in any case. The pointers and pairs hold addresses
  // inside the block, which therefore must not be resized afterwards.
  auto stage = [](uint32_t channels, std::vector<float>& block, std::vector<float*>& ptrs,
                  std::vector<DSPSplitComplex>& split) {
    block.assign(size_t(std::max<uint32_t>(channels, 2)) * vl_tarnel_io_ring_frames, 0.f);
    for (uint32_t c = 0; c < std::max<uint32_t>(channels, 2); ++c) ptrs.push_back(block.data() + size_t(c) * vl_tarnel_io_ring_frames);
    for (uint32_t c = 0; c + 1 < ptrs.size(); c += 2) split.push_back({ptrs[c], ptrs[c + 1]});
  };
  stage(d.input_channels, m_in_block, m_in_ptrs, m_in_split);
  stage(d.output_channels, m_out_block, m_out_ptrs, m_out_split);

  const uint32_t id = get_id();
  const std::string& uid = d.device_UID;
  m_input_stream = std::make_shared<vl_stream_t>(id, vl_device_scope_input, uid + "_input_stream");
  m_input_stream_count = 1;
  m_output_stream = std::make_shared<vl_stream_t>(id, vl_device_scope_output, uid + "_output_stream");
  m_output_stream_count = 1;
  // Enters a control in three lists: its scope's, the global one and the controls. A control
  // created without this call would exist but be missing from all of them.
  auto add_control = [this](const vl_audio_object_t& c, vl_device_scope_e scope) {
    (scope == vl_device_scope_input ? m_input_owned : m_output_owned).push_back(c.get_id());
    m_global_owned.push_back(c.get_id());
    m_controls.push_back(c.get_id());
  };
  m_input_volume = std::make_shared<vl_volume_control_t>(id, vl_device_scope_input, uid + "_input_volume");
  add_control(*m_input_volume, vl_device_scope_input);
  m_output_volume = std::make_shared<vl_volume_control_t>(id, vl_device_scope_output, uid + "_output_volume");
  add_control(*m_output_volume, vl_device_scope_output);
  m_input_mute = std::make_shared<vl_mute_control_t>(id, vl_device_scope_input, uid + "_input_mute");
  add_control(*m_input_mute, vl_device_scope_input);
  m_output_mute = std::make_shared<vl_mute_control_t>(id, vl_device_scope_output, uid + "_output_mute");
  add_control(*m_output_mute, vl_device_scope_output);
  m_input_datasource = std::make_shared<vl_datasource_control_t>(id, vl_device_scope_input, uid + "_input_datasource");
  add_control(*m_input_datasource, vl_device_scope_input);
  m_output_datasource =
      std::make_shared<vl_datasource_control_t>(id, vl_device_scope_output, uid + "_output_datasource");
  add_control(*m_output_datasource, vl_device_scope_output);
}

OSStatus vl_tarnel_io_device_t::get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                                  const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                                  const void* qualifier, UInt32 data_size, UInt32* out_size,
                                                  void* data) {
  const OSStatus base =
      vl_device_t::get_property_data(driver, id, pid, address, qualifier_size, qualifier, data_size, out_size, data);
  // The cases below are reached only for requests the base class did not answer, so they cannot
  // override a successful base reply.
  if (base == 0) return 0;
  try {
    if (id != get_id()) vl_throw(kAudioHardwareBadObjectError, "object is not a device");
    switch (address->mSelector) {
      case kAudioDevicePropertyIcon: {
        // The reply is a CFURLRef, a pointer of 8 bytes.
        vl_need_space(data_size, 8, vl_no_space_dev, "kAudioDevicePropertyIcon");
        CFStringRef bid = CFStringCreateWithCString(kCFAllocatorDefault, vl_const_t::plugin_bundle_id,
                                                    kCFStringEncodingUTF8);
        CFBundleRef bundle = CFBundleGetBundleWithIdentifier(bid);
        // The name was created here and is released before the bundle is tested, so the error path
        // does not leak it. The bundle comes from a Get function and is not ours to release.
        CFRelease(bid);
        if (!bundle) vl_throw(kAudioHardwareUnspecifiedError, "cannot find bundle for kAudioDevicePropertyIcon");
        CFStringRef res = CFStringCreateWithCString(kCFAllocatorDefault, m_icon.c_str(), kCFStringEncodingUTF8);
        CFURLRef url = CFBundleCopyResourceURL(bundle, res, nullptr, nullptr);
        CFRelease(res);
        if (!url) vl_throw(kAudioHardwareUnspecifiedError, "cannot get URL for kAudioDevicePropertyIcon");
        // The URL comes from a Copy function and is not released here: its reference passes to the
        // caller.
        vl_write(data, out_size, url);
        return 0;
      }
      case kAudioObjectPropertyClass:
        vl_need_space(data_size, 4, vl_no_space_dev, "kAudioObjectPropertyClass");
        vl_write<UInt32>(data, out_size, kAudioDeviceClassID);
        return 0;
      default: return kAudioHardwareUnknownPropertyError;
    }
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_tarnel_io_device_t::get_property_data");
  } catch (...) {
    vl_exception::handle_unknown("vl_tarnel_io_device_t::get_property_data");
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus vl_tarnel_io_device_t::set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                                  const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                                  const void* qualifier, UInt32 data_size, const void* data,
                                                  UInt32* count, AudioObjectPropertyAddress* changed) {
  return vl_device_t::set_property_data(driver, id, pid, address, qualifier_size, qualifier, data_size, data, count,
                                        changed);
}

// Nothing is kept per client here, so there is nothing to undo; the IO count changes only in
// start_io and stop_io.
OSStatus vl_tarnel_io_device_t::remove_device_client(AudioServerPlugInDriverRef, AudioObjectID,
                                                     const AudioServerPlugInClientInfo*) {
  return 0;
}

OSStatus vl_tarnel_io_device_t::do_io_operation(AudioServerPlugInDriverRef, AudioObjectID, AudioObjectID, UInt32,
                                                UInt32 operation, UInt32 frames,
                                                const AudioServerPlugInIOCycleInfo* info, void* main, void*) {
  // Both pointers are needed below, and a call without either counts as a success that does
  // nothing. Operations other than the two handled here also return 0 and leave the buffer
  // untouched.
  if (!info || !main) return 0;
  float* buf = static_cast<float*>(main);
  if (operation == kAudioServerPlugInIOOperationReadInput)
    read_input(uint64_t(info->mInputTime.mSampleTime), frames, buf);
  else if (operation == kAudioServerPlugInIOOperationWriteMix)
    write_mix(uint64_t(info->mOutputTime.mSampleTime), frames, buf);
  return 0;
}

void vl_tarnel_io_device_t::read_input(uint64_t sample_time, uint32_t frames, float* main) {
  const uint32_t ch = m_input_channels;
  // Staging holds 16384 frames per channel, so a larger request is cut to that. With 20000 frames
  // and two channels, 16384 are transferred and the remaining 3616 are zeroed from float 32768 of
  // the buffer on.
  const uint32_t n = std::min(frames, vl_tarnel_io_ring_frames);
  // Mute wins over volume by forcing the gain to 0; a missing volume control means unity gain.
  const float gain = m_input_mute && m_input_mute->get_mute() ? 0.f : (m_input_volume ? m_input_volume->get_volume() : 1.f);
  m_host->receive(sample_time, std::min(ch, vl_tarnel_io_channels), n, m_in_ptrs.data());
  // Each pass interleaves one channel pair, with the channel count as the stride in floats. With
  // four channels, the second pair lands at floats 2 and 3, then 6 and 7. The bound on ch keeps
  // the padded pair of a narrower device from being written past its frame.
  for (size_t p = 0; p < m_in_split.size() && 2 * p + 1 < ch; ++p)
    vDSP_ztoc(&m_in_split[p], 1, reinterpret_cast<DSPComplex*>(main + 2 * p), vDSP_Stride(ch), n);
  // The host may ask for more than the rings hold: those frames are silence.
  if (frames > n) std::memset(main + size_t(n) * ch, 0, size_t(frames - n) * ch * sizeof(float));
  // Runs after interleaving because it works in place on the server's buffer; the silent tail
  // needs no gain.
  m_input_fader.apply_volume(main, gain, ch, n, float(get_sample_rate()));
}

void vl_tarnel_io_device_t::write_mix(uint64_t sample_time, uint32_t frames, float* main) {
  const uint32_t ch = m_output_channels;
  const uint32_t n = std::min(frames, vl_tarnel_io_ring_frames);
  const float gain =
      m_output_mute && m_output_mute->get_mute() ? 0.f : (m_output_volume ? m_output_volume->get_volume() : 1.f);
  // Must come before the split: staging is filled from this buffer, so a gain applied later would
  // not reach what is posted. The server's buffer itself is changed.
  m_output_fader.apply_volume(main, gain, ch, n, float(get_sample_rate()));
  for (size_t p = 0; p < m_out_split.size() && 2 * p + 1 < ch; ++p)
    vDSP_ctoz(reinterpret_cast<const DSPComplex*>(main + 2 * p), vDSP_Stride(ch), &m_out_split[p], 1, n);
  // At most two channels are posted, as many as the shared memory has output rings. Frames beyond
  // n are neither scaled nor posted.
  m_host->post(sample_time, std::min(ch, vl_tarnel_io_channels), n, m_out_ptrs.data());
}

OSStatus vl_tarnel_io_device_t::start_io() {
  std::lock_guard lock(m_mutex);
  // Refuses the start that would wrap the count to 0 and make running IO look stopped.
  if (m_io_client_count == UINT64_MAX) return kAudioHardwareIllegalOperationError;
  // Only the first client resets the timeline. Doing so for a later one would move the anchor
  // under clients already running, so those just raise the count.
  if (m_io_client_count == 0) {
    m_io_client_count = 1;
    m_zts_counter = 0;
    m_anchor_host_time = mach_absolute_time();
    m_host->set_sample_rate(float(get_sample_rate()));
    // Dividing ticks by the tick frequency turns the anchor into seconds: 48000000 ticks at
    // 24000000 per second give 2.0.
    m_host->set_start_time(double(m_anchor_host_time) / double(vl_driver_t::tick_frequency));
  } else {
    ++m_io_client_count;
  }
  return 0;
}

OSStatus vl_tarnel_io_device_t::stop_io() {
  std::lock_guard lock(m_mutex);
  // A stop without a matching start is refused, since decrementing an unsigned 0 would wrap to the
  // maximum.
  if (m_io_client_count == 0) return kAudioHardwareIllegalOperationError;
  // Only the last client stops the host object: after two starts, the first stop lowers the count
  // to 1 and leaves the anchor as it is.
  if (m_io_client_count == 1) {
    m_io_client_count = 0;
    m_anchor_host_time = 0;
    m_host->stop();
  } else {
    --m_io_client_count;
  }
  return 0;
}
