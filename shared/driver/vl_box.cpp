/*
 * Publishes the box object: its descriptive properties, its name and the acquired flag that
 * decides whether its devices are listed. The constructor loads the rows into the base class's
 * table, which answers presence, settability and size; values go through the two switches here, so
 * a new property needs a row as well as a case. m_mutex guards the flag, the name and the cached
 * strings, which several server threads may use at once. Acquiring or releasing the box also
 * stores the flag and announces the changed device lists.
 */
#include "shared/driver/vl_box.h"

#include "shared/driver/vl_driver.h"
#include "shared/driver/vl_plugin.h"

namespace {
// Sizes are in bytes: 4 for a UInt32, 8 for a CoreFoundation reference on a 64-bit platform. Owned
// objects stays at 0 because the box owns none; the 0 of the device list is replaced in the
// constructor.
const vl_property_row_t rows[] = {
    {kAudioObjectPropertyBaseClass, 4, false, "kAudioObjectPropertyBaseClass"},
    {kAudioObjectPropertyClass, 4, false, "kAudioObjectPropertyClass"},
    {kAudioObjectPropertyOwner, 4, false, "kAudioObjectPropertyOwner"},
    {kAudioObjectPropertyName, 8, true, "kAudioObjectPropertyName"},
    {kAudioObjectPropertyModelName, 8, false, "kAudioObjectPropertyModelName"},
    {kAudioObjectPropertyManufacturer, 8, false, "kAudioObjectPropertyManufacturer"},
    {kAudioObjectPropertyOwnedObjects, 0, false, "kAudioObjectPropertyOwnedObjects"},
    {kAudioObjectPropertyIdentify, 4, true, "kAudioObjectPropertyIdentify"},
    {kAudioObjectPropertySerialNumber, 8, false, "kAudioObjectPropertySerialNumber"},
    {kAudioObjectPropertyFirmwareVersion, 8, false, "kAudioObjectPropertyFirmwareVersion"},
    {kAudioBoxPropertyBoxUID, 8, false, "kAudioBoxPropertyBoxUID"},
    {kAudioBoxPropertyTransportType, 4, false, "kAudioBoxPropertyTransportType"},
    {kAudioBoxPropertyHasAudio, 4, false, "kAudioBoxPropertyHasAudio"},
    {kAudioBoxPropertyHasVideo, 4, false, "kAudioBoxPropertyHasVideo"},
    {kAudioBoxPropertyHasMIDI, 4, false, "kAudioBoxPropertyHasMIDI"},
    {kAudioBoxPropertyIsProtected, 4, false, "kAudioBoxPropertyIsProtected"},
    {kAudioBoxPropertyAcquired, 4, true, "kAudioBoxPropertyAcquired"},
    {kAudioBoxPropertyAcquisitionFailed, 4, false, "kAudioBoxPropertyAcquisitionFailed"},
    {kAudioBoxPropertyDeviceList, 0, false, "kAudioBoxPropertyDeviceList"},
};
constexpr AudioObjectPropertyAddress glob(uint32_t sel) { return {sel, kAudioObjectPropertyScopeGlobal, 0}; }
// Two seconds in nanoseconds.
constexpr uint64_t identify_delay_ns = 2000000000ull;
}  // namespace

vl_box_t::vl_box_t(const std::string& name) : vl_audio_object_t(name) {
  add_properties(rows);
  // Must follow add_properties, since the later entry for a selector wins; in the other order the
  // constant 0 from the rows would hide the devices.
  add_property(kAudioBoxPropertyDeviceList,
               [this](const AudioObjectPropertyAddress*) {
                 std::lock_guard lock(m_mutex);
                 // Evaluated at each query, so devices registered after the box count too. Three
                 // devices give 12 bytes while acquired and 0 otherwise, matching what
                 // get_property_data lists.
                 return m_acquired ? UInt32(devices().size() * 4) : 0u;
               },
               false);
}

vl_box_t::~vl_box_t() {
  // Drops the reference that set_name took; CFRelease must not be given null.
  if (m_name) CFRelease(m_name);
}

// Takes the mutex itself, which is not recursive: code that already holds it must read m_acquired
// directly.
bool vl_box_t::is_acquired() const {
  std::lock_guard lock(m_mutex);
  return m_acquired;
}

// Sets the flag alone, with no write to storage and no notification, unlike a set of
// kAudioBoxPropertyAcquired.
void vl_box_t::restore_acquired(bool acquired) {
  std::lock_guard lock(m_mutex);
  m_acquired = acquired;
}

void vl_box_t::set_name(CFStringRef name) {
  std::lock_guard lock(m_mutex);
  // Retains the new string before releasing the old one: if both are the same object, the other
  // order could free it in between. The caller keeps its own reference, and null clears the name.
  if (name) CFRetain(name);
  if (m_name) CFRelease(m_name);
  m_name = name;
}

bool vl_box_t::has_name() const {
  std::lock_guard lock(m_mutex);
  return m_name != nullptr;
}

OSStatus vl_box_t::get_property_data(AudioServerPlugInDriverRef, AudioObjectID id, pid_t,
                                     const AudioObjectPropertyAddress* address, UInt32, const void*, UInt32 data_size,
                                     UInt32* out_size, void* data) {
  try {
    if (id != get_id()) vl_throw(kAudioHardwareBadObjectError, "object is not a box");
    vl_driver_t* drv = vl_driver_t::get_instance();
    const uint32_t sel = address->mSelector;
    const char* name = vl_row_name(rows, sel);
    // Each case calls this ahead of its write, with the byte count it is about to store and the
    // selector's name for the message.
    auto need = [&](UInt32 n) { vl_need_space(data_size, n, vl_no_space, name); };
    auto put_u32 = [&](UInt32 v) {
      need(4);
      vl_write<UInt32>(data, out_size, v);
      return 0;
    };
    auto put_text = [&](vl_cf_string_cache_t& cache, const std::string& text) {
      need(8);
      // The cache is a member that concurrent queries share, so the copy is made under the lock.
      // Do not call this lambda with the mutex held.
      std::lock_guard lock(m_mutex);
      vl_write(data, out_size, cache.copy(text));
      return 0;
    };
    switch (sel) {
      case kAudioObjectPropertyBaseClass: return put_u32(kAudioObjectClassID);
      case kAudioObjectPropertyClass: return put_u32(kAudioBoxClassID);
      case kAudioObjectPropertyOwner: {
        auto plugin = drv->get_plugin();
        // The plug-in can be absent; the owner is then reported as id 0.
        return put_u32(plugin ? plugin->get_id() : 0u);
      }
      case kAudioObjectPropertyName: {
        need(8);
        std::lock_guard lock(m_mutex);
        // The reader receives a reference of its own. The lock keeps set_name from releasing the
        // string between this retain and the write. With no name set, null is written.
        if (m_name) CFRetain(m_name);
        vl_write(data, out_size, m_name);
        return 0;
      }
      case kAudioObjectPropertyModelName: return put_text(m_model_name, drv->model_name);
      case kAudioObjectPropertyManufacturer: return put_text(m_manufacturer, drv->manufacturer);
      // An empty list is a success with zero bytes, so no space is asked for.
      case kAudioObjectPropertyOwnedObjects: *out_size = 0; return 0;
      // Identify always reads as 0, because a set only triggers a notification and keeps no state.
      case kAudioObjectPropertyIdentify: return put_u32(0);
      case kAudioObjectPropertySerialNumber: return put_text(m_serial_no, drv->serial_no);
      case kAudioObjectPropertyFirmwareVersion: return put_text(m_firmware_version, drv->firmware_version);
      case kAudioBoxPropertyBoxUID: return put_text(m_box_uid, drv->box_uid);
      case kAudioBoxPropertyTransportType: return put_u32(kAudioDeviceTransportTypeVirtual);
      case kAudioBoxPropertyHasAudio: return put_u32(1);
      case kAudioBoxPropertyHasVideo: return put_u32(0);
      case kAudioBoxPropertyHasMIDI: return put_u32(0);
      case kAudioBoxPropertyIsProtected: return put_u32(0);
      case kAudioBoxPropertyAcquired: return put_u32(is_acquired() ? 1 : 0);
      case kAudioBoxPropertyAcquisitionFailed: return put_u32(0);
      case kAudioBoxPropertyDeviceList: {
        std::lock_guard lock(m_mutex);
        // Tests the flag under the same lock that a set takes, so the answer is either the full
        // state or the empty one. The member is read directly because is_acquired() would lock
        // again.
        if (!m_acquired) {
          *out_size = 0;
          return 0;
        }
        // Asks for room for one id, not for the whole list; data_size goes on to the list writer
        // with the ids.
        need(4);
        vl_write_list(data, data_size, out_size, devices());
        return 0;
      }
      default: return kAudioHardwareUnknownPropertyError;
    }
  } catch (const std::exception& e) {
    return vl_exception::handle_exception(e, "vl_box_t::get_property_data");
  } catch (...) {
    return vl_exception::handle_unknown("vl_box_t::get_property_data");
  }
}

OSStatus vl_box_t::set_property_data(AudioServerPlugInDriverRef, AudioObjectID id, pid_t,
                                     const AudioObjectPropertyAddress* address, UInt32, const void*, UInt32 data_size,
                                     const void* data, UInt32* count, AudioObjectPropertyAddress* changed) {
  try {
    // Comes first so that *count is 0 on each path that changes nothing.
    check_set_out(count, changed);
    if (id != get_id()) vl_throw(kAudioHardwareBadObjectError, "object is not a box");
    vl_driver_t* drv = vl_driver_t::get_instance();
    const uint32_t sel = address->mSelector;
    const char* name = vl_row_name(rows, sel);
    switch (sel) {
      case kAudioBoxPropertyAcquired: {
        // Any nonzero value means acquired; normalising to bool makes a set of 2 on an acquired
        // box no change.
        const bool v = vl_read_set<UInt32>(data_size, data, name) != 0;
        // Held until the return, through the storage write and the notification, so neither may
        // call back into this box's locking methods on the same thread.
        std::lock_guard lock(m_mutex);
        // Setting the current value again writes nothing to storage and notifies nobody.
        if (v == m_acquired) return 0;
        m_acquired = v;
        drv->write_to_storage(drv->box_storage_key, v ? kCFBooleanTrue : kCFBooleanFalse);
        // The device list depends on the flag, so both are reported; this fills the two entries
        // that `changed` has.
        changed[0] = glob(kAudioBoxPropertyAcquired);
        changed[1] = glob(kAudioBoxPropertyDeviceList);
        *count = 2;
        auto plugin = drv->get_plugin();
        // `changed` describes this box's properties, whereas this list belongs to the plug-in
        // object, so its change is announced through the driver under the plug-in's id.
        if (plugin) drv->properties_changed(plugin->get_id(), glob(kAudioPlugInPropertyDeviceList));
        return 0;
      }
      case kAudioObjectPropertyIdentify:
        // The value is read but not used: a set of 0 starts the same notification as a set of 1.
        vl_read_set<UInt32>(data_size, data, name);
        // The change is announced by this call, with the delay passed along, and not through
        // `changed`; *count therefore stays 0.
        drv->properties_changed(get_id(), glob(kAudioObjectPropertyIdentify), identify_delay_ns);
        return 0;
      case kAudioObjectPropertyName: {
        const CFStringRef s = vl_read_set<CFStringRef>(data_size, data, name);
        // set_name locks the mutex itself, so this case must not hold it. It also takes its own
        // reference to the string.
        set_name(s);
        changed[0] = glob(kAudioObjectPropertyName);
        *count = 1;
        return 0;
      }
      default: return kAudioHardwareUnknownPropertyError;
    }
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_box_t::set_property_data");
  } catch (...) {
    vl_exception::handle_unknown("vl_box_t::set_property_data");
  }
  return 0;
}
