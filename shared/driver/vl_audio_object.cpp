/*
 * Keeps the registry that maps ids to objects and answers the property questions that need no
 * value: presence, settability and size. A derived constructor fills the table through
 * add_property, and queries then look the selector up with find_item. The lookups take no lock, so
 * tables and registry must be complete before the server starts calling. Each query catches its
 * exceptions here, so that none crosses into the audio server.
 */
#include "shared/driver/vl_audio_object.h"

#include "shared/driver/vl_exception.h"

namespace {
// Shared by all objects and unguarded, so objects must be constructed one at a time.
uint32_t g_last_id = 0;
}  // namespace

// Increments before returning, so the first id is 1 and 0 stays free for "no object", the initial
// value of m_owner_id.
uint32_t vl_audio_object_t::next_id() { return ++g_last_id; }

std::map<uint32_t, vl_audio_object_t*>& vl_audio_object_t::objects() {
  // A function-local static exists from the first call on, whatever the order in which other
  // files' globals are built.
  static std::map<uint32_t, vl_audio_object_t*> m;
  return m;
}

std::vector<uint32_t>& vl_audio_object_t::devices() {
  static std::vector<uint32_t> v;
  return v;
}

vl_audio_object_t::vl_audio_object_t(const std::string& name) : m_id(next_id()), m_name(name) {
  // Registers a plain pointer before the derived constructor has run, so nothing may look the id
  // up until construction ends. The registry does not own the object.
  objects()[m_id] = this;
}

vl_audio_object_t::vl_audio_object_t(vl_device_scope_e scope, const std::string& name)
    : m_id(next_id()), m_name(name), m_scope(scope) {
  objects()[m_id] = this;
}

vl_audio_object_t* vl_audio_object_t::find_object(uint32_t id) {
  auto it = objects().find(id);
  return it == objects().end() ? nullptr : it->second;
}

void vl_audio_object_t::add_property(uint32_t selector, uint32_t size, bool settable) {
  // Assignment replaces an earlier entry for the selector. A class can therefore load its constant
  // rows first and then override one, as vl_box_t does for its device list.
  m_table[selector] = vl_property_item_t{selector, size, settable, {}, {}};
}

void vl_audio_object_t::add_property(uint32_t selector,
                                     std::function<uint32_t(const AudioObjectPropertyAddress*)> size_fn,
                                     bool settable) {
  // The 0 is a placeholder: get_property_data_size prefers size_fn whenever one is set.
  m_table[selector] = vl_property_item_t{selector, 0, settable, {}, std::move(size_fn)};
}

void vl_audio_object_t::add_property(uint32_t selector,
                                     std::function<bool(const AudioObjectPropertyAddress*)> presence, uint32_t size,
                                     bool settable) {
  // The predicate decides per address, so a property can be present for one scope or element and
  // absent for another.
  m_table[selector] = vl_property_item_t{selector, size, settable, std::move(presence), {}};
}

const vl_property_item_t* vl_audio_object_t::find_item(uint32_t selector) const {
  auto it = m_table.find(selector);
  // The pointer goes into the map and stays valid because entries are not erased and the table is
  // no longer changed after construction.
  return it == m_table.end() ? nullptr : &it->second;
}

bool vl_audio_object_t::has_property(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                     const AudioObjectPropertyAddress* address) const {
  try {
    const auto* item = find_item(address->mSelector);
    if (!item) return false;
    // Without a predicate, being in the table is enough.
    return item->presence ? item->presence(address) : true;
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_audio_object_t::has_property");
  } catch (...) {
    vl_exception::handle_unknown("vl_audio_object_t::has_property");
  }
  // Reached after an exception: there is no status to return, so the property is reported as
  // absent.
  return false;
}

OSStatus vl_audio_object_t::is_property_settable(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                                 const AudioObjectPropertyAddress* address, Boolean* out) {
  try {
    const auto* item = find_item(address->mSelector);
    if (!item) return kAudioHardwareUnknownPropertyError;
    *out = item->settable ? 1 : 0;
    return 0;
  } catch (const std::exception& e) {
    return vl_exception::handle_exception(e, "vl_audio_object_t::is_property_settable");
  } catch (...) {
    return vl_exception::handle_unknown("vl_audio_object_t::is_property_settable");
  }
}

OSStatus vl_audio_object_t::get_property_data_size(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                                   const AudioObjectPropertyAddress* address, UInt32, const void*,
                                                   UInt32* out_size) {
  try {
    const auto* item = find_item(address->mSelector);
    // An unknown selector gets a status and leaves *out_size untouched.
    if (!item) return kAudioHardwareUnknownPropertyError;
    *out_size = item->size_fn ? item->size_fn(address) : item->size;
    return 0;
  } catch (const std::exception& e) {
    return vl_exception::handle_exception(e, "vl_audio_object_t::get_property_data_size");
  } catch (...) {
    return vl_exception::handle_unknown("vl_audio_object_t::get_property_data_size");
  }
}

// Throws on a null pointer, so setters call it inside their try block and before any change. The
// count is zeroed ahead of the second test, so later failures and sets that change nothing report
// no modified properties.
void vl_audio_object_t::check_set_out(UInt32* count, AudioObjectPropertyAddress* changed) {
  if (!count) vl_throw(kAudioHardwareIllegalOperationError, "no place to return number of properties modified");
  *count = 0;
  if (!changed) vl_throw(kAudioHardwareIllegalOperationError, "no place to return modified data");
}
