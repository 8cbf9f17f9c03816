/*
 * Answers the host's property calls for a mute switch and holds its state, a single flag guarded
 * by the object's mutex. Reads look up the owning device first and then answer by selector. A
 * write that changes the flag reports the value property to its caller through `changed` and
 * `count`, and then queues a separate notification for the volume control of the same scope, since
 * that control's scalar value is announced along with mute.
 */
#include "shared/driver/vl_control_common.h"
#include "shared/driver/vl_controls.h"
#include "shared/driver/vl_device.h"
#include "shared/driver/vl_driver.h"

namespace {
const vl_property_row_t rows[] = {
    {kAudioBooleanControlPropertyValue, 4, true, "kAudioBooleanControlPropertyValue"},
};
}  // namespace

vl_mute_control_t::vl_mute_control_t(const uint32_t& device_id, const vl_device_scope_e& scope,
                                     const std::string& name)
    : vl_audio_object_t(scope, name) {
  add_properties(vl_control_rows);
  add_properties(rows);
  m_owner_id = device_id;
}

bool vl_mute_control_t::get_mute() const {
  std::lock_guard lock(m_mutex);
  return m_mute;
}

void vl_mute_control_t::set_mute(bool mute) {
  std::lock_guard lock(m_mutex);
  m_mute = mute;
}

OSStatus vl_mute_control_t::get_property_data(AudioServerPlugInDriverRef, AudioObjectID id, pid_t,
                                              const AudioObjectPropertyAddress* address, UInt32, const void*,
                                              UInt32 data_size, UInt32* out_size, void* data) {
  try {
    vl_device_t* dev = vl_control_owner(get_owner_id());
    const uint32_t sel = address->mSelector;
    // The control's own rows are searched before the rows shared by all controls; an empty name
    // means the first table has no such selector. The name only serves the error text.
    const char* name = *vl_row_name(rows, sel) ? vl_row_name(rows, sel) : vl_row_name(vl_control_rows, sel);
    auto put_u32 = [&](UInt32 v) {
      vl_need_space(data_size, 4, vl_no_space_dev, name);
      vl_write<UInt32>(data, out_size, v);
      return 0;
    };
    switch (sel) {
      case kAudioObjectPropertyBaseClass: return put_u32(kAudioBooleanControlClassID);
      case kAudioObjectPropertyClass: return put_u32(kAudioMuteControlClassID);
      case kAudioObjectPropertyOwner: return put_u32(get_owner_id());
      case kAudioObjectPropertyOwnedObjects: *out_size = 0; return 0;
      case kAudioControlPropertyScope:
        // The answer comes from comparing ids with the device's input mute, not from this object's
        // stored scope; any other id is reported as output.
        return put_u32(dev->m_input_mute && id == dev->m_input_mute->get_id() ? kAudioObjectPropertyScopeInput
                                                                               : kAudioObjectPropertyScopeOutput);
      case kAudioControlPropertyElement: return put_u32(0);
      case kAudioBooleanControlPropertyValue: return put_u32(get_mute() ? 1 : 0);
      default: return kAudioHardwareUnknownPropertyError;
    }
  } catch (const std::exception& e) {
    return vl_exception::handle_exception(e, "vl_mute_control_t::get_property_data");
  } catch (...) {
    return vl_exception::handle_unknown("vl_mute_control_t::get_property_data");
  }
}

OSStatus vl_mute_control_t::set_property_data(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                              const AudioObjectPropertyAddress* address, UInt32, const void*,
                                              UInt32 data_size, const void* data, UInt32* count,
                                              AudioObjectPropertyAddress* changed) {
  try {
    check_set_out(count, changed);
    if (address->mSelector != kAudioBooleanControlPropertyValue) return kAudioHardwareUnknownPropertyError;
    const bool v = vl_read_set<UInt32>(data_size, data, "kAudioBooleanControlPropertyValue") != 0;
    {
      // The lock covers just the comparison and the store, so it is free again before anything is
      // queued. Setting the value already held returns here, and neither a change nor a volume
      // notification follows.
      std::lock_guard lock(m_mutex);
      if (v == m_mute) return 0;
      m_mute = v;
    }
    changed[0] = vl_glob(kAudioBooleanControlPropertyValue);
    *count = 1;
    const uint32_t owner = get_owner_id();
    const vl_device_scope_e scope = get_scope();
    // The block captures the owner id and scope by value, never `this`, so it does not depend on
    // this control still existing when it runs. Driver and device are looked up afresh, and if
    // either is gone the notification is dropped.
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [owner, scope] {
      vl_driver_t* drv = vl_driver_t::get_instance();
      vl_device_t* dev = drv ? drv->device_by_id(owner) : nullptr;
      if (!dev) return;
      auto vol = scope == vl_device_scope_input ? dev->m_input_volume : dev->m_output_volume;
      if (vol && vol->get_id() != 0) drv->properties_changed(vol->get_id(), vl_glob(kAudioLevelControlPropertyScalarValue));
    });
    return 0;
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_mute_control_t::set_property_data");
  } catch (...) {
    vl_exception::handle_unknown("vl_mute_control_t::set_property_data");
  }
  // Reached only after an exception: the failure is logged, the call still answers 0, and the zero
  // count tells the caller that no property changed. `count` is tested because a null pointer may
  // be what failed.
  if (count) *count = 0;
  return 0;
}
