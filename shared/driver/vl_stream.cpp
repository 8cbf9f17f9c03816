/*
 * Answers property reads and writes for an audio stream while keeping little itself: the owner's
 * id and an active flag. Both get and set go through owner_device, which finds the device by id
 * and refuses an object id that is not one of its streams. Channel count, sample size and rate are
 * then read from that device, and format_of turns them into the description used for the current
 * and the available formats. A format set is compared field by field with the device and can at
 * most end in a rate request. Bad ids, sizes and formats are thrown and caught inside the two
 * public methods.
 */
#include "shared/driver/vl_stream.h"

#include "shared/driver/vl_device.h"
#include "shared/driver/vl_driver.h"
#include "shared/driver/vl_property_io.h"

namespace {
// Columns are selector, byte size, settable flag and name for messages. A size of 0 stands for the
// lists: owned objects stay empty, and the two format lists get a computed size in the
// constructor.
const vl_property_row_t rows[] = {
    {kAudioObjectPropertyBaseClass, 4, false, "kAudioObjectPropertyBaseClass"},
    {kAudioObjectPropertyClass, 4, false, "kAudioObjectPropertyClass"},
    {kAudioObjectPropertyOwner, 4, false, "kAudioObjectPropertyOwner"},
    {kAudioObjectPropertyOwnedObjects, 0, false, "kAudioObjectPropertyOwnedObjects"},
    {kAudioStreamPropertyIsActive, 4, true, "kAudioStreamPropertyIsActive"},
    {kAudioStreamPropertyDirection, 4, false, "kAudioStreamPropertyDirection"},
    {kAudioStreamPropertyTerminalType, 4, false, "kAudioStreamPropertyTerminalType"},
    {kAudioStreamPropertyStartingChannel, 4, false, "kAudioStreamPropertyStartingChannel"},
    {kAudioStreamPropertyLatency, 4, false, "kAudioStreamPropertyLatency"},
    {kAudioStreamPropertyVirtualFormat, 40, true, "kAudioStreamPropertyVirtualFormat"},
    {kAudioStreamPropertyPhysicalFormat, 40, true, "kAudioStreamPropertyVirtualFormat"},
    {kAudioStreamPropertyAvailableVirtualFormats, 0, false, "kAudioStreamPropertyAvailableVirtualFormats"},
    {kAudioStreamPropertyAvailablePhysicalFormats, 0, false, "kAudioStreamPropertyAvailablePhysicalFormats"},
};
// Goes into the error texts of both format selectors, so a refused virtual format is reported
// under this name too.
constexpr const char* format_name = "kAudioStreamPropertyPhysicalFormat";

// `what` names the offending field: "bytes per frame" gives "unsupported bytes per frame for
// kAudioStreamPropertyPhysicalFormat". It does not return, so each check in the set path ends the
// call.
[[noreturn]] void unsupported(const char* what) {
  vl_throw(kAudioDeviceUnsupportedFormatError, std::string("unsupported ") + what + " for " + format_name);
}
}  // namespace

// Keeps the device's id and no pointer; the device is looked up again on each request.
vl_stream_t::vl_stream_t(const uint32_t& device_id, const vl_device_scope_e& scope, const std::string& name)
    : vl_audio_object_t(scope, name) {
  add_properties(rows);
  // 56 bytes is one AudioStreamRangedDescription: a 40-byte format plus a 16-byte rate range. Four
  // rates would give 224 bytes. The count must match the entries get_property_data builds from the
  // same list.
  const auto list_size = [](const AudioObjectPropertyAddress*) {
    return UInt32(56 * vl_driver_t::sample_rate_list.size());
  };
  add_property(kAudioStreamPropertyAvailableVirtualFormats, list_size, false);
  add_property(kAudioStreamPropertyAvailablePhysicalFormats, list_size, false);
  m_owner_id = device_id;
}

// Never returns null: a missing driver or device throws, so callers use the result unchecked.
vl_device_t* vl_stream_t::owner_device(AudioObjectID requested) const {
  vl_driver_t* drv = vl_driver_t::get_instance();
  vl_device_t* dev = drv ? drv->device_by_id(m_owner_id) : nullptr;
  if (!dev) vl_throw(kAudioHardwareBadPropertySizeError, "cannot find owner device by id");
  // Either stream of the device is accepted, not just this one. Zero is refused first, since it
  // would otherwise match a stream whose id is 0.
  if (requested == 0 || (requested != dev->input_stream_id() && requested != dev->output_stream_id()))
    vl_throw(kAudioHardwareBadObjectError, "object is not a stream");
  return dev;
}

// The rate is a parameter because the available-format list describes rates the device is not
// running at.
AudioStreamBasicDescription vl_stream_t::format_of(const vl_device_t& dev, double rate) {
  AudioStreamBasicDescription f{};
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  f.mBytesPerPacket = dev.get_bytes_per_sample() * dev.max_channels();
  // Uncompressed PCM has one frame per packet, so the packet and frame sizes are equal: 4-byte
  // samples in 2 channels give 8 for both.
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = f.mBytesPerPacket;
  f.mChannelsPerFrame = dev.max_channels();
  f.mBitsPerChannel = dev.get_bits_per_channel();
  return f;
}

OSStatus vl_stream_t::get_property_data(AudioServerPlugInDriverRef, AudioObjectID id, pid_t,
                                        const AudioObjectPropertyAddress* address, UInt32, const void*,
                                        UInt32 data_size, UInt32* out_size, void* data) {
  try {
    vl_device_t* dev = owner_device(id);
    const uint32_t sel = address->mSelector;
    const char* name = vl_row_name(rows, sel);
    // Must run before a fixed-size value is written, because vl_write copies without looking at
    // the buffer size.
    auto need = [&](UInt32 n) { vl_need_space(data_size, n, vl_no_space_dev, name); };
    auto put_u32 = [&](UInt32 v) {
      need(4);
      vl_write<UInt32>(data, out_size, v);
      return 0;
    };
    switch (sel) {
      case kAudioObjectPropertyBaseClass: return put_u32(kAudioObjectClassID);
      case kAudioObjectPropertyClass: return put_u32(kAudioStreamClassID);
      case kAudioObjectPropertyOwner: return put_u32(m_owner_id);
      case kAudioObjectPropertyOwnedObjects: *out_size = 0; return 0;
      case kAudioStreamPropertyIsActive: {
        need(4);
        std::lock_guard lock(m_mutex);
        vl_write<UInt32>(data, out_size, m_is_active);
        return 0;
      }
      // 1 is input and 0 is output. The requested id decides, not this object's scope.
      case kAudioStreamPropertyDirection: return put_u32(id == dev->input_stream_id() ? 1 : 0);
      case kAudioStreamPropertyTerminalType: return put_u32(kAudioStreamTerminalTypeLine);
      // Device channels are numbered from 1.
      case kAudioStreamPropertyStartingChannel: return put_u32(1);
      case kAudioStreamPropertyLatency: return put_u32(dev->get_safety_offset());
      case kAudioStreamPropertyVirtualFormat:
      case kAudioStreamPropertyPhysicalFormat: {
        need(40);
        std::lock_guard lock(m_mutex);
        const auto f = format_of(*dev, dev->get_sample_rate());
        std::memcpy(data, &f, 36);  // mReserved is not written
        *out_size = 40;
        return 0;
      }
      case kAudioStreamPropertyAvailableVirtualFormats:
      case kAudioStreamPropertyAvailablePhysicalFormats: {
        std::vector<AudioStreamRangedDescription> v;
        // One entry per supported rate. Minimum and maximum of the range are equal, which marks a
        // single discrete rate and not a span.
        for (float r : vl_driver_t::sample_rate_list) {
          AudioStreamRangedDescription d{};
          d.mFormat = format_of(*dev, r);
          d.mFormat.mBytesPerPacket = d.mFormat.mBytesPerFrame = dev->get_bytes_per_frame();
          d.mSampleRateRange = {double(r), double(r)};
          v.push_back(d);
        }
        // A short buffer is no error here: 120 bytes take two 56-byte entries, and out_size then
        // reports 112.
        vl_write_list(data, data_size, out_size, v);
        return 0;
      }
      default: return kAudioHardwareUnknownPropertyError;
    }
  } catch (const std::exception& e) {
    return vl_exception::handle_exception(e, "vl_stream_t::get_property_data");
  } catch (...) {
    return vl_exception::handle_unknown("vl_stream_t::get_property_data");
  }
}

OSStatus vl_stream_t::set_property_data(AudioServerPlugInDriverRef, AudioObjectID id, pid_t,
                                        const AudioObjectPropertyAddress* address, UInt32, const void*,
                                        UInt32 data_size, const void* data, UInt32* count,
                                        AudioObjectPropertyAddress* changed) {
  try {
    check_set_out(count, changed);
    vl_device_t* dev = owner_device(id);
    switch (address->mSelector) {
      case kAudioStreamPropertyIsActive: {
        // Any non-zero value counts as active.
        const bool v = vl_read_set<UInt32>(data_size, data, "kAudioStreamPropertyIsActive") != 0;
        std::lock_guard lock(m_mutex);
        // owner_device also lets the sibling stream's id through, so the own id is tested before
        // the flag changes. An unchanged value returns early and lists no change.
        if (id != get_id() || (m_is_active != 0) == v) return 0;
        m_is_active = v ? 1 : 0;
        changed[0] = {kAudioStreamPropertyIsActive, kAudioObjectPropertyScopeGlobal, 0};
        *count = 1;
        return 0;
      }
      case kAudioStreamPropertyVirtualFormat:
      case kAudioStreamPropertyPhysicalFormat: {
        // The size must be exactly that of the structure, and then the fields have to agree with
        // the device. Only the rate may differ from the current format.
        const auto f = vl_read_set<AudioStreamBasicDescription>(data_size, data, format_name);
        if (f.mFormatID != kAudioFormatLinearPCM) unsupported("format");
        // Compared as a whole, so an extra flag such as non-interleaved is refused as well.
        if (f.mFormatFlags != (kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked)) unsupported("format flags");
        if (f.mBytesPerPacket != dev->get_bytes_per_frame()) unsupported("bytes per packet");
        if (f.mFramesPerPacket != 1) unsupported("frames per packet");
        if (f.mBytesPerFrame != f.mBytesPerPacket) unsupported("bytes per frame");
        if (f.mChannelsPerFrame != dev->max_channels()) unsupported("channels per frame");
        if (f.mBitsPerChannel != dev->get_bits_per_channel()) unsupported("bits per channel");
        // A bad rate gets an error code of its own, apart from the format errors above.
        if (!vl_driver_t::is_valid_sample_rate(f.mSampleRate))
          vl_throw(kAudioHardwareIllegalOperationError, std::string("unsupported sample rate for ") + format_name);
        {
          // The lock covers only the comparison and ends with this block, so the rate request
          // below is made without holding it.
          std::lock_guard lock(m_mutex);
          if (f.mSampleRate == dev->get_sample_rate()) return 0;
        }
        // The rate is not changed here and nothing is added to the changed list; the call only
        // asks for the change.
        vl_device_t::request_rate_change(f.mSampleRate);
        return 0;
      }
      default: return kAudioHardwareUnknownPropertyError;
    }
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_stream_t::set_property_data");
  } catch (...) {
    vl_exception::handle_unknown("vl_stream_t::set_property_data");
  }
  // Reached only after an exception: the call returns 0 and reports no changed properties. count
  // is tested because the exception may come from check_set_out itself.
  if (count) *count = 0;
  return 0;
}
