/*
 * Answers the host's property requests for a selector control of the data source class. The
 * constructor registers the shared control rows and the selector rows. Reads look up the owning
 * device, switch on the selector and write the value; a set accepts just the current item and
 * reports the change through the count and address. The item state is guarded by the object's
 * mutex. The item count starts at 0 and no method here raises it, so the item list is empty.
 */
#include "shared/driver/vl_control_common.h"
#include "shared/driver/vl_controls.h"
#include "shared/driver/vl_device.h"
#include "shared/driver/vl_driver.h"

namespace {
// The list row has size 0 because the constructor adds a function for it; the name row's 8 bytes
// hold one CFStringRef.
const vl_property_row_t rows[] = {
    {kAudioSelectorControlPropertyCurrentItem, 4, true, "kAudioSelectorControlPropertyCurrentItem"},
    {kAudioSelectorControlPropertyAvailableItems, 0, false, "kAudioSelectorControlPropertyAvailableItems"},
    {kAudioSelectorControlPropertyItemName, 8, false, "kAudioSelectorControlPropertyItemName"},
};
}  // namespace

vl_datasource_control_t::vl_datasource_control_t(const uint32_t& device_id, const vl_device_scope_e& scope,
                                                 const std::string& name)
    : vl_audio_object_t(scope, name) {
  add_properties(vl_control_rows);
  add_properties(rows);
  // A fixed row size cannot follow the item count, so this function works it out at 4 bytes an id:
  // 3 items would make 12, no items make 0.
  add_property(kAudioSelectorControlPropertyAvailableItems, [this](const AudioObjectPropertyAddress*) {
    std::lock_guard lock(m_mutex);
    return 4 * m_item_count;
  }, false);
  m_owner_id = device_id;
}

OSStatus vl_datasource_control_t::get_property_data(AudioServerPlugInDriverRef, AudioObjectID id, pid_t,
                                                    const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                                    const void*, UInt32 data_size, UInt32* out_size, void* data) {
  try {
    vl_device_t* dev = vl_control_owner(get_owner_id());
    const uint32_t sel = address->mSelector;
    // The selector rows are tried first; an empty name means no match there, and the shared rows
    // are searched instead.
    const char* name = *vl_row_name(rows, sel) ? vl_row_name(rows, sel) : vl_row_name(vl_control_rows, sel);
    auto put_u32 = [&](UInt32 v) {
      vl_need_space(data_size, 4, vl_no_space_dev, name);
      vl_write<UInt32>(data, out_size, v);
      return 0;
    };
    switch (sel) {
      case kAudioObjectPropertyBaseClass: return put_u32(kAudioSelectorControlClassID);
      case kAudioObjectPropertyClass: return put_u32(kAudioDataSourceControlClassID);
      case kAudioObjectPropertyOwner: return put_u32(get_owner_id());
      case kAudioObjectPropertyOwnedObjects: *out_size = 0; return 0;
      case kAudioControlPropertyScope:
        // The control finds its side by comparing the id with the device's input data source;
        // another id, or a device without that control, counts as output.
        return put_u32(dev->m_input_datasource && id == dev->m_input_datasource->get_id()
                           ? kAudioObjectPropertyScopeInput
                           : kAudioObjectPropertyScopeOutput);
      case kAudioControlPropertyElement: return put_u32(0);
      case kAudioSelectorControlPropertyCurrentItem: {
        std::lock_guard lock(m_mutex);
        return put_u32(m_current_item);
      }
      case kAudioSelectorControlPropertyAvailableItems: {
        std::vector<uint32_t> items;
        {
          // Ids are gathered under the lock and written after its release. An item's id is its
          // index.
          std::lock_guard lock(m_mutex);
          for (uint32_t i = 0; i < m_item_count; ++i) items.push_back(i);
        }
        vl_write_list(data, data_size, out_size, items);
        return 0;
      }
      case kAudioSelectorControlPropertyItemName: {
        vl_need_space(data_size, 8, vl_no_space_dev, name);
        // The qualifier must have the size of a 4-byte item id, but its value is not read: the
        // name given is the device's.
        if (qualifier_size != 4)
          vl_throw(kAudioHardwareBadPropertySizeError, std::string(name) + " qualifier has a wrong size");
        std::lock_guard lock(m_mutex);
        vl_write(data, out_size, m_item_name.copy(dev->get_device_name()));
        return 0;
      }
      default: return kAudioHardwareUnknownPropertyError;
    }
  } catch (const std::exception& e) {
    return vl_exception::handle_exception(e, "vl_datasource_control_t::get_property_data");
  } catch (...) {
    return vl_exception::handle_unknown("vl_datasource_control_t::get_property_data");
  }
}

OSStatus vl_datasource_control_t::set_property_data(AudioServerPlugInDriverRef, AudioObjectID id, pid_t,
                                                    const AudioObjectPropertyAddress* address, UInt32, const void*,
                                                    UInt32 data_size, const void* data, UInt32* count,
                                                    AudioObjectPropertyAddress* changed) {
  try {
    check_set_out(count, changed);
    if (address->mSelector != kAudioSelectorControlPropertyCurrentItem) return kAudioHardwareUnknownPropertyError;
    const char* name = "kAudioSelectorControlPropertyCurrentItem";
    const uint32_t v = vl_read_set<UInt32>(data_size, data, name);
    std::lock_guard lock(m_mutex);
    // The range test precedes the no-change test, so with a count of 0 even the stored item 0 is
    // refused.
    if (v >= m_item_count) vl_throw(kAudioHardwareBadPropertySizeError, std::string("wrong item requested in ") + name);
    if (id != get_id() || v == m_current_item) return 0;
    m_current_item = v;
    changed[0] = vl_glob(kAudioSelectorControlPropertyCurrentItem);
    *count = 1;
    return 0;
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_datasource_control_t::set_property_data");
  } catch (...) {
    vl_exception::handle_unknown("vl_datasource_control_t::set_property_data");
  }
  // The driver notifies the host when the count is above 0, so zeroing it keeps a failed set
  // silent.
  if (count) *count = 0;
  return 0;
}
