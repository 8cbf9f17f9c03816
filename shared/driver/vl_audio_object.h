#pragma once
// vl_audio_object_t: the base of every object that the driver publishes. An object has an id
// (assigned in construction order from 1), a name, a scope (streams and controls), the id of its
// owning device, and a property table keyed by selector. Objects register themselves in
// `objects()` and live until the driver is destroyed; ids are never reused.
//
// Threads: the audio server calls from several threads at once. Tables are built in constructors
// and only read afterwards; mutable values are guarded by the object's mutex.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shared/driver/as_platform.h"

enum vl_device_scope_e : uint32_t { vl_device_scope_input = 1, vl_device_scope_output = 2 };

struct vl_property_item_t {
  uint32_t selector = 0;
  uint32_t size = 0;
  bool settable = false;
  std::function<bool(const AudioObjectPropertyAddress*)> presence;
  std::function<uint32_t(const AudioObjectPropertyAddress*)> size_fn;
};

// One row of a class's table as data: selector, constant size, settable, published name.
struct vl_property_row_t {
  uint32_t selector;
  uint32_t size;
  bool settable;
  const char* name;
};

class vl_audio_object_t {
 public:
  explicit vl_audio_object_t(const std::string& name);
  vl_audio_object_t(vl_device_scope_e scope, const std::string& name);
  virtual ~vl_audio_object_t() = default;
  vl_audio_object_t(const vl_audio_object_t&) = delete;
  vl_audio_object_t& operator=(const vl_audio_object_t&) = delete;

  virtual OSStatus is_property_settable(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                        const AudioObjectPropertyAddress* address, Boolean* out);
  virtual OSStatus get_property_data_size(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                          const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                          const void* qualifier, UInt32* out_size);
  virtual OSStatus get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                     const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                     const void* qualifier, UInt32 data_size, UInt32* out_size, void* data) = 0;
  // `count` and `changed` (two entries) receive the properties that the set changed.
  virtual OSStatus set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                     const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                     const void* qualifier, UInt32 data_size, const void* data, UInt32* count,
                                     AudioObjectPropertyAddress* changed) = 0;

  bool has_property(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                    const AudioObjectPropertyAddress* address) const;

  uint32_t get_id() const { return m_id; }
  const std::string& get_name() const { return m_name; }
  vl_device_scope_e get_scope() const { return m_scope; }
  uint32_t get_owner_id() const { return m_owner_id; }

  static vl_audio_object_t* find_object(uint32_t id);
  // id -> object, filled by the constructors; read-only once the driver is built.
  static std::map<uint32_t, vl_audio_object_t*>& objects();
  // The ids of every device, in construction order.
  static std::vector<uint32_t>& devices();

 protected:
  void add_property(uint32_t selector, uint32_t size, bool settable);
  void add_property(uint32_t selector, std::function<uint32_t(const AudioObjectPropertyAddress*)> size_fn,
                    bool settable);
  void add_property(uint32_t selector, std::function<bool(const AudioObjectPropertyAddress*)> presence,
                    uint32_t size, bool settable);
  template <size_t N>
  void add_properties(const vl_property_row_t (&rows)[N]) {
    for (const auto& r : rows) add_property(r.selector, r.size, r.settable);
  }
  const vl_property_item_t* find_item(uint32_t selector) const;

  // The set conventions' out-pointer tests; also zeroes the count.
  static void check_set_out(UInt32* count, AudioObjectPropertyAddress* changed);

  uint32_t m_owner_id = 0;
  mutable std::mutex m_mutex;

 private:
  static uint32_t next_id();

  const uint32_t m_id;
  const std::string m_name;
  vl_device_scope_e m_scope = vl_device_scope_input;
  std::map<uint32_t, vl_property_item_t> m_table;
};

// The published name of a selector in a class's rows ("" when absent).
template <size_t N>
const char* vl_row_name(const vl_property_row_t (&rows)[N], uint32_t selector) {
  for (const auto& r : rows)
    if (r.selector == selector) return r.name;
  return "";
}
