/*
 * Answers the device's property requests and runs its clock. The constructor registers rows of
 * fixed size, adds functions for sizes that depend on scope, channels or list lengths, and puts
 * the id on the shared device list. Reads switch on the selector and draw mostly on protected
 * fields. The one property set here, the sample rate, is not stored by the setter but handed to
 * the host as a configuration change request. The clock counts periods from an anchor time under
 * the device mutex, and its period must match the one reported as a property.
 */
#include "shared/driver/vl_device.h"

#include <algorithm>
#include <cstring>

#include "shared/driver/vl_driver.h"
#include "shared/driver/vl_exception.h"
#include "shared/driver/vl_plugin.h"
#include "shared/driver/vl_property_io.h"
#include "shared/driver/vl_stream.h"

namespace {
// Size 0 marks the lists whose sizes come from functions added in the constructor. The class and
// icon rows are registered here but not answered by get_property_data below, so the concrete
// device has to handle them before falling back to this class.
const vl_property_row_t rows[] = {
    {kAudioObjectPropertyBaseClass, 4, false, "kAudioObjectPropertyBaseClass"},
    {kAudioObjectPropertyClass, 4, false, "kAudioObjectPropertyClass"},
    {kAudioObjectPropertyOwner, 4, false, "kAudioObjectPropertyOwner"},
    {kAudioObjectPropertyName, 8, false, "kAudioObjectPropertyName"},
    {kAudioObjectPropertyManufacturer, 8, false, "kAudioObjectPropertyManufacturer"},
    {kAudioObjectPropertyOwnedObjects, 0, false, "kAudioObjectPropertyOwnedObjects"},
    {kAudioDevicePropertyDeviceUID, 8, false, "kAudioDevicePropertyDeviceUID"},
    {kAudioDevicePropertyModelUID, 8, false, "kAudioDevicePropertyModelUID"},
    {kAudioDevicePropertyTransportType, 4, false, "kAudioDevicePropertyTransportType"},
    {kAudioDevicePropertyRelatedDevices, 0, false, "kAudioDevicePropertyRelatedDevices"},
    {kAudioDevicePropertyClockDomain, 4, false, "kAudioDevicePropertyClockDomain"},
    {kAudioDevicePropertyDeviceIsAlive, 4, false, "kAudioDevicePropertyDeviceIsAlive"},
    {kAudioDevicePropertyDeviceIsRunning, 4, false, "kAudioDevicePropertyDeviceIsRunning"},
    {kAudioObjectPropertyControlList, 0, false, "kAudioObjectPropertyControlList"},
    {kAudioDevicePropertyNominalSampleRate, 8, true, "kAudioDevicePropertyNominalSampleRate"},
    {kAudioDevicePropertyAvailableNominalSampleRates, 0, false, "kAudioDevicePropertyAvailableNominalSampleRates"},
    {kAudioDevicePropertyIsHidden, 4, false, "kAudioDevicePropertyIsHidden"},
    {kAudioDevicePropertyZeroTimeStampPeriod, 4, false, "kAudioDevicePropertyZeroTimeStampPeriod"},
    {kAudioDevicePropertyIcon, 8, false, "kAudioDevicePropertyIcon"},
    {kAudioDevicePropertyStreams, 0, false, "kAudioDevicePropertyStreams"},
};
// Rows that exist only in the input and output scopes.
const vl_property_row_t sided_rows[] = {
    {kAudioDevicePropertyDeviceCanBeDefaultDevice, 4, false, "kAudioDevicePropertyDeviceCanBeDefaultDevice"},
    {kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, 4, false,
     "kAudioDevicePropertyDeviceCanBeDefaultSystemDevice"},
    {kAudioDevicePropertyLatency, 4, false, "kAudioDevicePropertyLatency"},
    {kAudioDevicePropertySafetyOffset, 4, false, "kAudioDevicePropertySafetyOffset"},
    {kAudioDevicePropertyPreferredChannelsForStereo, 8, false, "kAudioDevicePropertyPreferredChannelsForStereo"},
};
// Neither table holds this property, as its size depends on the scope and the channel counts;
// name_of matches it separately.
constexpr const char* layout_name = "kAudioDevicePropertyPreferredChannelLayout";

// Finds the name used in error texts by trying the tables in turn. An unknown selector gives an
// empty string, not null.
const char* name_of(uint32_t sel) {
  const char* n = vl_row_name(rows, sel);
  if (!*n) n = vl_row_name(sided_rows, sel);
  if (!*n && sel == kAudioDevicePropertyPreferredChannelLayout) n = layout_name;
  return n;
}

bool sided(const AudioObjectPropertyAddress* a) {
  return a->mScope == kAudioObjectPropertyScopeInput || a->mScope == kAudioObjectPropertyScopeOutput;
}
}  // namespace

vl_device_t::vl_device_t(const std::string& name, uint32_t input_channels, uint32_t output_channels)
    : vl_audio_object_t(name), m_input_channels(input_channels), m_output_channels(output_channels) {
  add_properties(rows);
  // The casts matter: a lambda without a declared return type needs the same type from each
  // return, and size() would yield a wider one than 0u.
  add_property(kAudioObjectPropertyOwnedObjects, [this](const AudioObjectPropertyAddress* a) {
    switch (a->mScope) {
      case kAudioObjectPropertyScopeInput: return UInt32(4 * m_input_owned.size());
      case kAudioObjectPropertyScopeOutput: return UInt32(4 * m_output_owned.size());
      // The size is the sum of the two sided lists, while get_property_data writes m_global_owned,
      // so that list must be as long as both together: 3 input and 3 output ids make 24 bytes.
      case kAudioObjectPropertyScopeGlobal: return UInt32(4 * (m_input_owned.size() + m_output_owned.size()));
      default: return 0u;
    }
  }, false);
  add_property(kAudioDevicePropertyRelatedDevices,
               [](const AudioObjectPropertyAddress*) { return UInt32(4 * devices().size()); }, false);
  add_property(kAudioObjectPropertyControlList,
               [this](const AudioObjectPropertyAddress*) { return UInt32(4 * m_controls.size()); }, false);
  // An AudioValueRange is two doubles, hence 16 bytes a rate.
  add_property(kAudioDevicePropertyAvailableNominalSampleRates,
               [](const AudioObjectPropertyAddress*) { return UInt32(16 * vl_driver_t::sample_rate_list.size()); },
               false);
  add_property(kAudioDevicePropertyStreams, [this](const AudioObjectPropertyAddress* a) {
    switch (a->mScope) {
      case kAudioObjectPropertyScopeInput: return 4 * m_input_stream_count;
      case kAudioObjectPropertyScopeOutput: return 4 * m_output_stream_count;
      case kAudioObjectPropertyScopeGlobal: return 4 * (m_input_stream_count + m_output_stream_count);
      default: return 0u;
    }
  }, false);
  for (const auto& r : sided_rows)
    add_property(r.selector, std::function<bool(const AudioObjectPropertyAddress*)>(sided), r.size, r.settable);
  add_property(kAudioDevicePropertyPreferredChannelLayout, [this](const AudioObjectPropertyAddress* a) {
    switch (a->mScope) {
      // A layout is a 12-byte head and 20 bytes a channel, so 2 input channels take 52 bytes.
      // get_property_data builds the sided layouts with the same figures.
      case kAudioObjectPropertyScopeInput: return 12 + 20 * m_input_channels;
      case kAudioObjectPropertyScopeOutput: return 12 + 20 * m_output_channels;
      case kAudioObjectPropertyScopeGlobal: return 12 + 20 * (m_input_channels + m_output_channels);
      default: return 0u;
    }
  }, false);
  // Once the id is on the list, is_valid_id accepts the device and the driver's id checks let
  // calls through to it.
  devices().push_back(get_id());
}

bool vl_device_t::is_valid_id(uint32_t id) {
  const auto& d = devices();
  return std::find(d.begin(), d.end(), id) != d.end();
}

// A missing stream has the id 0. The driver refuses stream 0 in do_io_operation, so it cannot be
// taken for a real one.
uint32_t vl_device_t::input_stream_id() const { return m_input_stream ? m_input_stream->get_id() : 0; }
uint32_t vl_device_t::output_stream_id() const { return m_output_stream ? m_output_stream->get_id() : 0; }

// Takes the device mutex itself, so call it without holding that mutex, as the is-running property
// does.
uint64_t vl_device_t::get_io_client_count() const {
  std::lock_guard lock(m_mutex);
  return m_io_client_count;
}

// Gives the host the start of the current clock period as a pair of sample time and host time.
// Both values come from the same counter, which lives under the device mutex, so they describe the
// same moment. The output pointers may be null.
OSStatus vl_device_t::get_zero_time_stamp(AudioServerPlugInDriverRef, AudioObjectID, UInt32, Float64* sample_time,
                                          UInt64* host_time, UInt64* seed) {
  try {
    // A device without channels counts as having one, which keeps the divisions below from
    // dividing by zero.
    const uint32_t c = std::max<uint32_t>(max_channels(), 1);
    const uint64_t now = mach_absolute_time();
    std::lock_guard lock(m_mutex);
    const double period = double(m_zts_base / c);
    const double ticks_per_period = period * vl_driver_t::vl_device_ticks_per_frame.load();
    const uint64_t next = m_anchor_host_time + uint64_t(double(m_zts_counter + 1) * ticks_per_period);
    // The counter moves by at most one period a call, so a late caller catches up over several
    // calls. With 2 channels the period is 262144 / 2 = 131072 frames; at 100 ticks a frame and an
    // anchor of 1000, the counter goes from 0 to 1 once the time reaches 13108200, and the call
    // returns sample time 131072 with that host time.
    if (next <= now) ++m_zts_counter;
    if (sample_time) *sample_time = double((uint64_t(m_zts_base) * m_zts_counter) / c);
    if (host_time) *host_time = uint64_t(double(m_zts_counter) * ticks_per_period) + m_anchor_host_time;
    // The seed stays constant, so the host does not see the timeline as restarted.
    if (seed) *seed = 1;
    return 0;
  } catch (const std::exception& e) {
    return vl_exception::handle_exception(e, "vl_device_t::get_zero_time_stamp");
  }
}

// Refuses an id other than its own, then answers by selector. The helpers test the caller's buffer
// size before they write. Selectors outside the switch get the unknown-property error, which a
// derived class can meet by handling them first.
OSStatus vl_device_t::get_property_data(AudioServerPlugInDriverRef, AudioObjectID id, pid_t,
                                        const AudioObjectPropertyAddress* address, UInt32, const void*,
                                        UInt32 data_size, UInt32* out_size, void* data) {
  try {
    if (id != get_id()) vl_throw(kAudioHardwareBadObjectError, "object is not a device");
    vl_driver_t* drv = vl_driver_t::get_instance();
    const uint32_t sel = address->mSelector;
    const uint32_t scope = address->mScope;
    const char* name = name_of(sel);
    auto need = [&](UInt32 n) { vl_need_space(data_size, n, vl_no_space_dev, name); };
    auto put_u32 = [&](UInt32 v) {
      need(4);
      vl_write<UInt32>(data, out_size, v);
      return 0;
    };
    // The size test comes before the lock, and the text mutex stays held while the cache supplies
    // the string and the result is written.
    auto put_text = [&](vl_cf_string_cache_t& cache, const std::string& text) {
      need(8);
      std::lock_guard lock(m_text_mutex);
      vl_write(data, out_size, cache.copy(text));
      return 0;
    };
    auto is_sided = [&] { return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput; };
    switch (sel) {
      case kAudioObjectPropertyBaseClass: return put_u32(kAudioObjectClassID);
      case kAudioObjectPropertyOwner: {
        // Without a driver instance or plug-in object, the owner falls back to the fixed id that
        // Core Audio reserves for the plug-in.
        auto plugin = drv ? drv->get_plugin() : nullptr;
        return put_u32(plugin ? plugin->get_id() : kAudioObjectPlugInObject);
      }
      case kAudioObjectPropertyName: return put_text(m_name_cache, m_device_name);
      case kAudioObjectPropertyManufacturer: return put_text(m_manufacturer_cache, m_manufacturer);
      case kAudioObjectPropertyOwnedObjects:
        vl_write_list(data, data_size, out_size,
                      scope == kAudioObjectPropertyScopeInput    ? m_input_owned
                      : scope == kAudioObjectPropertyScopeOutput ? m_output_owned
                      : scope == kAudioObjectPropertyScopeGlobal ? m_global_owned
                                                                 : std::vector<uint32_t>{});
        return 0;
      case kAudioDevicePropertyDeviceUID: return put_text(m_uid_cache, m_device_uid);
      case kAudioDevicePropertyModelUID: return put_text(m_model_uid_cache, m_model_uid);
      case kAudioDevicePropertyTransportType: return put_u32(kAudioDeviceTransportTypeVirtual);
      case kAudioDevicePropertyRelatedDevices: vl_write_list(data, data_size, out_size, devices()); return 0;
      case kAudioDevicePropertyClockDomain: return put_u32(0);
      case kAudioDevicePropertyDeviceIsAlive: return put_u32(1);
      case kAudioDevicePropertyDeviceIsRunning: return put_u32(get_io_client_count() != 0 ? 1 : 0);
      case kAudioObjectPropertyControlList: vl_write_list(data, data_size, out_size, m_controls); return 0;
      case kAudioDevicePropertyNominalSampleRate: {
        need(8);
        std::lock_guard lock(m_mutex);
        vl_write<Float64>(data, out_size, get_sample_rate());
        return 0;
      }
      case kAudioDevicePropertyAvailableNominalSampleRates: {
        std::vector<AudioValueRange> v;
        // The property's type is a range, so a single rate becomes one with equal ends, such as
        // 44100 to 44100.
        for (float r : vl_driver_t::sample_rate_list) v.push_back({double(r), double(r)});
        vl_write_list(data, data_size, out_size, v);
        return 0;
      }
      case kAudioDevicePropertyIsHidden: return put_u32(0);
      // Must remain the same division as in get_zero_time_stamp; otherwise the host would expect
      // time stamps at a different spacing from the one the clock delivers.
      case kAudioDevicePropertyZeroTimeStampPeriod: return put_u32(m_zts_base / std::max<uint32_t>(max_channels(), 1));
      case kAudioDevicePropertyStreams: {
        std::vector<uint32_t> ids;
        // With one stream each way, the global scope lists two ids, input first, which fills the 8
        // bytes that the size function reports. A count above 1 would repeat the same id, as there
        // is one stream pointer a side.
        if (scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeGlobal)
          for (uint32_t i = 0; i < m_input_stream_count; ++i) ids.push_back(input_stream_id());
        if (scope == kAudioObjectPropertyScopeOutput || scope == kAudioObjectPropertyScopeGlobal)
          for (uint32_t i = 0; i < m_output_stream_count; ++i) ids.push_back(output_stream_id());
        vl_write_list(data, data_size, out_size, ids);
        return 0;
      }
      case kAudioDevicePropertyDeviceCanBeDefaultDevice:
      case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
        if (!is_sided()) return kAudioHardwareUnknownPropertyError;
        return put_u32(1);
      case kAudioDevicePropertyLatency:
        if (!is_sided()) return kAudioHardwareUnknownPropertyError;
        return put_u32(0);
      case kAudioDevicePropertySafetyOffset:
        if (!is_sided()) return kAudioHardwareUnknownPropertyError;
        return put_u32(m_safety_offset);
      case kAudioDevicePropertyPreferredChannelsForStereo: {
        if (!is_sided()) return kAudioHardwareUnknownPropertyError;
        need(8);
        // Channel numbers start at 1. The pair is fixed and does not depend on the channel counts.
        const std::vector<uint32_t> ch{1, 2};
        vl_write_list(data, data_size, out_size, ch);
        return 0;
      }
      case kAudioDevicePropertyPreferredChannelLayout: {
        const uint32_t n = scope == kAudioObjectPropertyScopeOutput  ? m_output_channels
                           : scope == kAudioObjectPropertyScopeInput ? m_input_channels
                                                                     : 2;
        const UInt32 bytes = 12 + 20 * n;
        need(bytes);
        // The layout is put together in a zeroed local buffer and reaches the caller in one copy,
        // after the size test has passed.
        std::vector<uint8_t> buf(bytes, 0);
        // The head holds the tag, an empty channel bitmap and the number of descriptions; the tag
        // tells the reader to go by the descriptions.
        const uint32_t head[3] = {kAudioChannelLayoutTag_UseChannelDescriptions, 0, n};
        std::memcpy(buf.data(), head, 12);
        for (uint32_t i = 0; i < n; ++i) {
          // Labels run from 1, so the first two channels are left and right. Flags and coordinates
          // stay 0.
          AudioChannelDescription d{i + 1, 0, {0, 0, 0}};
          std::memcpy(buf.data() + 12 + 20 * i, &d, 20);
        }
        std::memcpy(data, buf.data(), bytes);
        *out_size = bytes;
        return 0;
      }
      default: return kAudioHardwareUnknownPropertyError;
    }
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_device_t::get_property_data");
  } catch (...) {
    vl_exception::handle_unknown("vl_device_t::get_property_data");
  }
  // Both handlers above just log. Whatever code was thrown, such as the bad-object one for a
  // foreign id, the caller receives the unknown-property error.
  return kAudioHardwareUnknownPropertyError;
}

// Changes no device state itself: without a driver instance or host it does nothing, and otherwise
// it queues the request and returns before the host has seen it.
void vl_device_t::request_rate_change(double rate) {
  const AudioServerPlugInHostRef host = vl_driver_t::get_instance() ? vl_driver_t::get_instance()->get_host() : nullptr;
  if (!host) return;
  uint64_t bits;
  // The rate travels as the raw bits of the double inside the pointer argument, so 48000.0 becomes
  // 0x40E7700000000000. The receiver must copy the bits back into a double; converting the
  // pointer's number would give a huge wrong rate. Pointers must be 64 bits wide for this.
  std::memcpy(&bits, &rate, 8);
  // Running on a queue keeps the request out of the host's own set call, from which
  // set_property_data gets here. The host pointer and bits are captured by value because the
  // caller's frame may be gone by then.
  dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [host, bits] {
    for (uint32_t id : devices())
      host->RequestDeviceConfigurationChange(host, id, 1, reinterpret_cast<void*>(uintptr_t(bits)));
  });
}

OSStatus vl_device_t::set_property_data(AudioServerPlugInDriverRef, AudioObjectID id, pid_t,
                                        const AudioObjectPropertyAddress* address, UInt32, const void*,
                                        UInt32 data_size, const void* data, UInt32* count,
                                        AudioObjectPropertyAddress* changed) {
  try {
    check_set_out(count, changed);
    if (id != get_id()) vl_throw(kAudioHardwareBadObjectError, "object is not a device");
    if (address->mSelector != kAudioDevicePropertyNominalSampleRate) return kAudioHardwareUnknownPropertyError;
    const char* name = "kAudioDevicePropertyNominalSampleRate";
    const double rate = vl_read_set<Float64>(data_size, data, name);
    // The rate is checked before the change is reported, so an unsupported one leaves by the
    // exception and no request is sent.
    if (!vl_driver_t::is_valid_sample_rate(rate))
      vl_throw(kAudioHardwareIllegalOperationError, std::string("unsupported sample rate in ") + name);
    // The driver announces this address once the setter returns, without waiting for the queued
    // request to be carried out.
    changed[0] = {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0};
    *count = 1;
    request_rate_change(rate);
    return 0;
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_device_t::set_property_data");
  } catch (...) {
    vl_exception::handle_unknown("vl_device_t::set_property_data");
  }
  // Clears a count that may already be 1 if the request threw, so the driver announces nothing for
  // a failed set.
  if (count) *count = 0;
  return kAudioHardwareUnknownPropertyError;
}
