/*
 * Keeps a linear gain and presents it to the host as a scalar from 0 to 1 and as decibels. Reads
 * convert the stored gain through volume_to_decibel and volume_to_scalar, or use muted_volume
 * while the mute control of the same direction is on. Writes convert back to a gain, pass it to
 * store, which lists both values as changed, and then call check_unmute if the gain is above zero.
 * The gain is read and written under the object's mutex, while the mute control and the driver are
 * called outside it.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "shared/driver/vl_control_common.h"
#include "shared/driver/vl_controls.h"
#include "shared/driver/vl_device.h"
#include "shared/driver/vl_driver.h"

namespace {
// Adds to the shared vl_control_rows. The range is 16 bytes because AudioValueRange holds two
// doubles. The two conversions are not settable: they are reads whose buffer also carries the
// input.
const vl_property_row_t rows[] = {
    {kAudioLevelControlPropertyScalarValue, 4, true, "kAudioLevelControlPropertyScalarValue"},
    {kAudioLevelControlPropertyDecibelValue, 4, true, "kAudioLevelControlPropertyDecibelValue"},
    {kAudioLevelControlPropertyDecibelRange, 16, false, "kAudioLevelControlPropertyDecibelRange"},
    {kAudioLevelControlPropertyConvertScalarToDecibels, 4, false, "kAudioLevelControlPropertyConvertScalarToDecibels"},
    {kAudioLevelControlPropertyConvertDecibelsToScalar, 4, false, "kAudioLevelControlPropertyConvertDecibelsToScalar"},
};
// Equals -120 dB. It stands in for the stored gain in reads while muted, so the real level is kept
// for when mute ends.
constexpr float muted_volume = 0.000001f;

// An empty name from the first table means the selector is not there, and the shared table is
// tried next.
const char* name_of(uint32_t sel) {
  const char* n = vl_row_name(rows, sel);
  return *n ? n : vl_row_name(vl_control_rows, sel);
}
}  // namespace

// Throws when the driver or device is missing, so callers can use the result without a null test.
vl_device_t* vl_control_owner(uint32_t owner_id) {
  vl_driver_t* drv = vl_driver_t::get_instance();
  vl_device_t* dev = drv ? drv->device_by_id(owner_id) : nullptr;
  if (!dev) vl_throw(kAudioHardwareBadPropertySizeError, "cannot find owner device by id");
  return dev;
}

// The decibel range is copied once, here. Without a driver instance the members keep their initial
// values, and later changes to the driver's range do not reach this control.
vl_volume_control_t::vl_volume_control_t(const uint32_t& device_id, const vl_device_scope_e& scope,
                                         const std::string& name)
    : vl_audio_object_t(scope, name) {
  if (vl_driver_t* drv = vl_driver_t::get_instance()) {
    m_min_db = drv->min_db;
    m_max_db = drv->max_db;
  }
  add_properties(vl_control_rows);
  add_properties(rows);
  m_owner_id = device_id;
}

float vl_volume_control_t::get_volume() const {
  std::lock_guard lock(m_mutex);
  return m_volume;
}

// Gains at or below the bottom of the range, zero included, return m_min_db, which keeps log10
// away from zero. With a minimum of -60 the threshold is 0.001; a gain of 0.1 gives -20.
float vl_volume_control_t::volume_to_decibel(float v) const {
  if (v <= std::pow(10.f, m_min_db / 20.f)) return m_min_db;
  return 20.f * std::log10(v);
}

// The position of the decibel value within the range. For -60 to 0 dB, a gain of 0.1 is -20 dB and
// gives 40 / 60, about 0.67. The range must not be empty, as its width is the divisor.
float vl_volume_control_t::volume_to_scalar(float v) const {
  return (volume_to_decibel(v) - m_min_db) / (m_max_db - m_min_db);
}

// A missing device or mute control ends this quietly instead of throwing, because the new volume
// has already been stored by then.
void vl_volume_control_t::check_unmute() {
  vl_driver_t* drv = vl_driver_t::get_instance();
  vl_device_t* dev = drv ? drv->device_by_id(get_owner_id()) : nullptr;
  if (!dev) return;
  auto mute = get_scope() == vl_device_scope_input ? dev->m_input_mute : dev->m_output_mute;
  if (!mute || !mute->get_mute()) return;
  mute->set_mute(false);
  // The caller's changed list covers only the volume control, so the mute change is announced
  // separately. It follows set_mute, so a listener that reads back finds the new value. An id of 0
  // is not announced.
  if (mute->get_id() != 0) drv->properties_changed(mute->get_id(), vl_glob(kAudioBooleanControlPropertyValue));
}

// `changed` needs room for two entries: both properties are views of the one gain, so they change
// together.
void vl_volume_control_t::store(float v, UInt32* count, AudioObjectPropertyAddress* changed) {
  {
    std::lock_guard lock(m_mutex);
    m_volume = v;
  }
  changed[0] = vl_glob(kAudioLevelControlPropertyScalarValue);
  changed[1] = vl_glob(kAudioLevelControlPropertyDecibelValue);
  *count = 2;
}

OSStatus vl_volume_control_t::get_property_data(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                                const AudioObjectPropertyAddress* address, UInt32, const void*,
                                                UInt32 data_size, UInt32* out_size, void* data) {
  try {
    const uint32_t sel = address->mSelector;
    const char* name = name_of(sel);
    auto need = [&](UInt32 n) { vl_need_space(data_size, n, vl_no_space_dev, name); };
    auto put_u32 = [&](UInt32 v) {
      need(4);
      vl_write<UInt32>(data, out_size, v);
      return 0;
    };
    // A device without a mute control for this direction counts as unmuted.
    auto muted = [&] {
      vl_device_t* dev = vl_control_owner(get_owner_id());
      auto mute = get_scope() == vl_device_scope_input ? dev->m_input_mute : dev->m_output_mute;
      return mute && mute->get_mute();
    };
    switch (sel) {
      case kAudioObjectPropertyBaseClass: return put_u32(kAudioLevelControlClassID);
      case kAudioObjectPropertyClass: return put_u32(kAudioVolumeControlClassID);
      case kAudioObjectPropertyOwner: return put_u32(get_owner_id());
      case kAudioObjectPropertyOwnedObjects: *out_size = 0; return 0;
      case kAudioControlPropertyScope:
        return put_u32(get_scope() == vl_device_scope_input ? kAudioObjectPropertyScopeInput
                                                            : kAudioObjectPropertyScopeOutput);
      case kAudioControlPropertyElement: return put_u32(0);
      case kAudioLevelControlPropertyScalarValue: {
        const bool m = muted();
        need(4);
        // While muted, the tiny constant is returned directly as the scalar and is not converted.
        vl_write<Float32>(data, out_size, m ? muted_volume : volume_to_scalar(get_volume()));
        return 0;
      }
      case kAudioLevelControlPropertyDecibelValue: {
        const bool m = muted();
        need(4);
        // Here the constant is converted, so a muted control reads -120 dB, or m_min_db if that is
        // higher.
        vl_write<Float32>(data, out_size, volume_to_decibel(m ? muted_volume : get_volume()));
        return 0;
      }
      case kAudioLevelControlPropertyDecibelRange:
        need(16);
        vl_write(data, out_size, AudioValueRange{double(m_min_db), double(m_max_db)});
        return 0;
      // `data` holds the scalar on entry and the decibels on return. The curve is quadratic: for
      // -60 to 0 dB, 0.5 gives -60 + 0.25 * 60 = -45.
      case kAudioLevelControlPropertyConvertScalarToDecibels: {
        need(4);
        float s;
        std::memcpy(&s, data, 4);
        s = std::clamp(s, 0.f, 1.f);
        std::memcpy(data, &s, 4);
        vl_write<Float32>(data, out_size, m_min_db + s * s * (m_max_db - m_min_db));
        return 0;
      }
      // Inverse of the case above: -45 dB gives sqrt(15 / 60) = 0.5. Clamping to the range first
      // keeps the root's argument from going negative.
      case kAudioLevelControlPropertyConvertDecibelsToScalar: {
        need(4);
        float d;
        std::memcpy(&d, data, 4);
        d = std::clamp(d, m_min_db, m_max_db);
        std::memcpy(data, &d, 4);
        vl_write<Float32>(data, out_size, std::sqrt((d - m_min_db) / (m_max_db - m_min_db)));
        return 0;
      }
      default: return kAudioHardwareUnknownPropertyError;
    }
  } catch (const std::exception& e) {
    return vl_exception::handle_exception(e, "vl_volume_control_t::get_property_data");
  } catch (...) {
    return vl_exception::handle_unknown("vl_volume_control_t::get_property_data");
  }
}

OSStatus vl_volume_control_t::set_property_data(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                                const AudioObjectPropertyAddress* address, UInt32, const void*,
                                                UInt32 data_size, const void* data, UInt32* count,
                                                AudioObjectPropertyAddress* changed) {
  try {
    check_set_out(count, changed);
    const uint32_t sel = address->mSelector;
    const char* name = name_of(sel);
    switch (sel) {
      case kAudioLevelControlPropertyScalarValue: {
        const float s = vl_read_set<Float32>(data_size, data, name);
        // NaN would pass every clamp and reach the IO as a gain.
        if (std::isnan(s)) vl_throw(kAudioHardwareIllegalOperationError, std::string("data for ") + name + " is not a number");
        // Linear in decibels. For -60 to 0 dB, 0.66 gives -20.4 dB.
        float d = m_min_db + (m_max_db - m_min_db) * s;
        float v = d <= m_min_db ? 0.f : std::pow(10.f, d / 20.f);
        // Rounds to whole decibels, so close slider positions share one gain: 0.66 and 0.67 both
        // end at -20 dB, a gain of 0.1.
        d = std::round(volume_to_decibel(v));
        // The bottom of the range becomes a true zero and not the small gain m_min_db stands for.
        // The gain is capped at 1 even if the range goes above 0 dB.
        v = d <= m_min_db ? 0.f : std::clamp(std::pow(10.f, d / 20.f), 0.f, 1.f);
        // An unchanged gain lists no change and leaves mute as it is.
        if (v == get_volume()) return 0;
        store(v, count, changed);
        // Runs after store, so the new level is in place when mute goes off. A gain of zero does
        // not touch mute.
        if (v > 0.f) check_unmute();
        return 0;
      }
      case kAudioLevelControlPropertyDecibelValue: {
        float d = vl_read_set<Float32>(data_size, data, name);
        if (std::isnan(d)) vl_throw(kAudioHardwareIllegalOperationError, std::string("data for ") + name + " is not a number");
        // Decibel writes are limited to the range but not rounded, so -20.4 stays -20.4. They are
        // stored and listed as changed even when equal to the old value.
        d = std::clamp(d, m_min_db, m_max_db);
        const float v = d <= m_min_db ? 0.f : std::pow(10.f, d / 20.f);
        store(v, count, changed);
        if (v > 0.f) check_unmute();
        return 0;
      }
      default: return kAudioHardwareUnknownPropertyError;
    }
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_volume_control_t::set_property_data");
  } catch (...) {
    vl_exception::handle_unknown("vl_volume_control_t::set_property_data");
  }
  // Only exceptions lead here: the call returns 0 with an empty list of changes.
  if (count) *count = 0;
  return 0;
}
