/*
 * Answers the host's property calls for the plug-in object, the root from which it finds the box
 * and the devices. The constructor registers the property table, with computed sizes for the two
 * lists whose length varies. Reads check the object id, then the room in the caller's buffer, and
 * then draw on the driver's box, its identity texts and the object registry. The mutex is held
 * only around the cached CFString members. There is nothing to set.
 */
#include "shared/driver/vl_plugin.h"

#include "shared/driver/vl_box.h"
#include "shared/driver/vl_device.h"
#include "shared/driver/vl_driver.h"

namespace {
// A size of 0 marks a list whose length is known only at run time; the constructor adds those two
// selectors again with a function that computes it.
const vl_property_row_t rows[] = {
    {kAudioObjectPropertyBaseClass, 4, false, "kAudioObjectPropertyBaseClass"},
    {kAudioObjectPropertyClass, 4, false, "kAudioObjectPropertyClass"},
    {kAudioObjectPropertyOwner, 4, false, "kAudioObjectPropertyOwner"},
    {kAudioObjectPropertyManufacturer, 8, false, "kAudioObjectPropertyManufacturer"},
    {kAudioObjectPropertyOwnedObjects, 0, false, "kAudioObjectPropertyOwnedObjects"},
    {kAudioPlugInPropertyBoxList, 4, false, "kAudioPlugInPropertyBoxList"},
    {kAudioPlugInPropertyTranslateUIDToBox, 4, false, "kAudioPlugInPropertyTranslateUIDToBox"},
    {kAudioPlugInPropertyDeviceList, 0, false, "kAudioPlugInPropertyDeviceList"},
    {kAudioPlugInPropertyTranslateUIDToDevice, 4, false, "kAudioPlugInPropertyTranslateUIDToDevice"},
    {kAudioPlugInPropertyResourceBundle, 8, false, "kAudioPlugInPropertyResourceBundle"},
};

bool box_acquired() {
  // No driver or no box counts as not acquired.
  auto box = vl_driver_t::get_instance() ? vl_driver_t::get_instance()->get_box() : nullptr;
  return box && box->is_acquired();
}

// The qualifier of a UID translation: a CFString reference.
CFStringRef uid_qualifier(UInt32 size, const void* q, const char* name) {
  if (!q) vl_throw(kAudioHardwareBadPropertySizeError, std::string("no qualifier for ") + name);
  if (size != sizeof(CFStringRef)) vl_throw(kAudioHardwareBadPropertySizeError, std::string(name) + " qualifier has a wrong size");
  CFStringRef s;
  // The qualifier points at the reference, not at the string itself, so the reference is copied
  // out. It is not retained: it stays the caller's and is used only during the call.
  std::memcpy(&s, q, sizeof s);
  return s;
}

bool same_text(CFStringRef a, CFStringRef b) {
  // `a` comes from the host and could be any CF object, so its type is checked before
  // CFStringCompare, which accepts only strings. A null on either side means no match.
  return a && b && CFGetTypeID(a) == CFStringGetTypeID() && CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}
}  // namespace

vl_plugin_t::vl_plugin_t(const std::string& name) : vl_audio_object_t(name) {
  add_properties(rows);
  add_property(kAudioObjectPropertyOwnedObjects,
               [this](const AudioObjectPropertyAddress*) { return UInt32(owned_ids().size() * 4); }, false);
  // With two devices the size is 8 while the box is acquired and 0 otherwise.
  add_property(kAudioPlugInPropertyDeviceList,
               [](const AudioObjectPropertyAddress*) {
                 return box_acquired() ? UInt32(vl_audio_object_t::devices().size() * 4) : 0u;
               },
               false);
}

std::vector<uint32_t> vl_plugin_t::owned_ids() const {
  std::vector<uint32_t> ids;
  auto box = vl_driver_t::get_instance() ? vl_driver_t::get_instance()->get_box() : nullptr;
  if (box) ids.push_back(box->get_id());
  // Only the first device is listed as owned, and only while the box is acquired. With box 2 and
  // devices 3 and 4 the result is {2, 3}, or {2} when not acquired; the full set is in the device
  // list property.
  if (box && box->is_acquired() && !devices().empty()) ids.push_back(devices().front());
  return ids;
}

OSStatus vl_plugin_t::get_property_data(AudioServerPlugInDriverRef, AudioObjectID id, pid_t,
                                        const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                        const void* qualifier, UInt32 data_size, UInt32* out_size, void* data) {
  try {
    if (id != get_id()) vl_throw(kAudioHardwareBadObjectError, "object is not a plugin");
    vl_driver_t* drv = vl_driver_t::get_instance();
    const uint32_t sel = address->mSelector;
    const char* name = vl_row_name(rows, sel);
    auto need = [&](UInt32 n) { vl_need_space(data_size, n, vl_no_space, name); };
    switch (sel) {
      case kAudioObjectPropertyBaseClass:
        need(4);
        vl_write<UInt32>(data, out_size, kAudioObjectClassID);
        return 0;
      case kAudioObjectPropertyClass:
        need(4);
        vl_write<UInt32>(data, out_size, kAudioPlugInClassID);
        return 0;
      case kAudioObjectPropertyOwner:
        need(4);
        vl_write<UInt32>(data, out_size, kAudioObjectUnknown);
        return 0;
      case kAudioObjectPropertyManufacturer: {
        need(8);
        // Guards the cached string, which calls from several host threads may reach at once.
        std::lock_guard lock(m_mutex);
        vl_write(data, out_size, m_manufacturer.copy(drv->manufacturer));
        return 0;
      }
      case kAudioObjectPropertyOwnedObjects:
        vl_write_list(data, data_size, out_size, owned_ids());
        return 0;
      case kAudioPlugInPropertyBoxList: {
        auto box = drv->get_box();
        // A buffer too small for one id gets an empty list and success here, whereas the
        // fixed-size properties throw through `need`.
        if (data_size < 4 || !box) {
          *out_size = 0;
          return 0;
        }
        vl_write<UInt32>(data, out_size, box->get_id());
        return 0;
      }
      case kAudioPlugInPropertyTranslateUIDToBox: {
        need(4);
        CFStringRef q = uid_qualifier(qualifier_size, qualifier, name);
        auto box = drv->get_box();
        CFStringRef uid;
        {
          std::lock_guard lock(m_mutex);
          uid = m_box_uid.get(drv->box_uid);
        }
        // An unknown UID is not an error: the answer is 0, the id of no object, with status 0.
        vl_write<UInt32>(data, out_size, box && same_text(q, uid) ? box->get_id() : 0u);
        return 0;
      }
      case kAudioPlugInPropertyDeviceList:
        // Only the size follows the box's acquired flag: a caller that asks with room for ids is
        // given them, acquired or not.
        vl_write_list(data, data_size, out_size, devices());
        return 0;
      case kAudioPlugInPropertyTranslateUIDToDevice: {
        need(4);
        CFStringRef q = uid_qualifier(qualifier_size, qualifier, name);
        UInt32 answer = 0;
        for (uint32_t dev_id : devices()) {
          auto* dev = dynamic_cast<vl_device_t*>(find_object(dev_id));
          // An id that no longer resolves, or resolves to something other than a device, is passed
          // over and the search goes on.
          if (!dev) continue;
          CFStringRef uid = CFStringCreateWithCString(kCFAllocatorDefault, dev->get_device_uid().c_str(),
                                                      kCFStringEncodingUTF8);
          // The result is kept in `eq` so that the string created in this pass is released before
          // the loop can be left.
          const bool eq = same_text(q, uid);
          CFRelease(uid);
          if (eq) {
            answer = dev_id;
            break;
          }
        }
        vl_write<UInt32>(data, out_size, answer);
        return 0;
      }
      case kAudioPlugInPropertyResourceBundle: {
        need(8);
        std::lock_guard lock(m_mutex);
        // `copy` serves the strings that are handed to the host; the box UID above uses `get`
        // because it is only compared here.
        vl_write(data, out_size, m_resource_bundle.copy(drv->plugin_bundle_id));
        return 0;
      }
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  } catch (const std::exception& e) {
    return vl_exception::handle_exception(e, "vl_plugin_t::get_property_data");
  } catch (...) {
    return vl_exception::handle_unknown("vl_plugin_t::get_property_data");
  }
}

OSStatus vl_plugin_t::set_property_data(AudioServerPlugInDriverRef, AudioObjectID id, pid_t,
                                        const AudioObjectPropertyAddress*, UInt32, const void*, UInt32, const void*,
                                        UInt32* count, AudioObjectPropertyAddress* changed) {
  try {
    check_set_out(count, changed);
    if (id != get_id()) vl_throw(kAudioHardwareBadObjectError, "object is not a plugin");
    // No plug-in property can be set, so every selector sent to the right object gets this answer.
    return kAudioHardwareUnknownPropertyError;
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_plugin_t::set_property_data");
  } catch (...) {
    vl_exception::handle_unknown("vl_plugin_t::set_property_data");
  }
  // Reached only after an exception, such as a wrong object id: it is logged and the call answers
  // 0, unlike the read path, which returns the exception's code.
  return 0;
}
