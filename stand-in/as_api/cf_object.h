/*
 * Defines one common base with a type tag, a reference count and an immortal flag, and derives
 * each concrete type from it. The public opaque pointers are pointers to these structs; cf_obj
 * turns one back into the base, whose tag tells which derived type a static_cast may name. Payload
 * fields are const, so after construction threads can read them without locks, and only the count
 * changes.
 */
#pragma once
// The object model behind the CoreFoundation subset (internal to the stand-in library).

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stand-in/as_api/cf.h"

enum : CFTypeID {
  cf_type_string = 7,
  cf_type_boolean,
  cf_type_number,
  cf_type_array,
  cf_type_dictionary,
  cf_type_data,
  cf_type_url,
  cf_type_uuid,
  cf_type_bundle,
};

// The virtual destructor lets CFRelease delete any object through this base. Copying is disabled
// because a copied count would not match the references actually held.
struct cf_object_s {
  explicit cf_object_s(CFTypeID tid, bool immortal = false);
  virtual ~cf_object_s();
  cf_object_s(const cf_object_s&) = delete;
  cf_object_s& operator=(const cf_object_s&) = delete;
  // Same type tag guaranteed by the caller.
  virtual bool equal(const cf_object_s& other) const { return this == &other; }

  // Starts at 1, which is the creator's reference. It is not changed for immortal objects.
  std::atomic<long> rc{1};
  const CFTypeID tid;
  const bool immortal;
};

// The cast from a void pointer does no adjustment, so cf_object_s must stay the first and only
// base of every type here.
inline const cf_object_s* cf_obj(CFTypeRef cf) { return static_cast<const cf_object_s*>(cf); }

struct cf_string_s : cf_object_s {
  explicit cf_string_s(std::string t) : cf_object_s(cf_type_string), text(std::move(t)) {}
  bool equal(const cf_object_s& o) const override { return text == static_cast<const cf_string_s&>(o).text; }
  const std::string text;
};

struct cf_boolean_s : cf_object_s {
  explicit cf_boolean_s(bool v) : cf_object_s(cf_type_boolean, true), value(v) {}
  bool equal(const cf_object_s& o) const override { return value == static_cast<const cf_boolean_s&>(o).value; }
  const bool value;
};

struct cf_number_s : cf_object_s {
  cf_number_s(bool f, double d, int64_t i) : cf_object_s(cf_type_number), is_float(f), dv(d), iv(i) {}
  bool equal(const cf_object_s& o) const override {
    const auto& n = static_cast<const cf_number_s&>(o);
    // Two integers are compared as int64, because doubles cannot tell 9007199254740992 from
    // 9007199254740993. If either side is a float, the doubles decide, so integer 5 equals 5.0.
    return is_float || n.is_float ? dv == n.dv : iv == n.iv;
  }
  const bool is_float;
  const double dv;
  const int64_t iv;
};

struct cf_array_s : cf_object_s {
  explicit cf_array_s(std::vector<CFTypeRef> v);
  ~cf_array_s() override;
  bool equal(const cf_object_s& o) const override;
  const std::vector<CFTypeRef> values;
};

struct cf_dictionary_s : cf_object_s {
  explicit cf_dictionary_s(std::vector<std::pair<CFTypeRef, CFTypeRef>> e);
  ~cf_dictionary_s() override;
  bool equal(const cf_object_s& o) const override;
  const void* find(const void* key) const;
  // A plain list of pairs in creation order, with no hashing, so lookup cost grows with the number
  // of entries.
  const std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
};

struct cf_data_s : cf_object_s {
  explicit cf_data_s(std::vector<uint8_t> b) : cf_object_s(cf_type_data), bytes(std::move(b)) {}
  bool equal(const cf_object_s& o) const override { return bytes == static_cast<const cf_data_s&>(o).bytes; }
  const std::vector<uint8_t> bytes;
};

struct cf_url_s : cf_object_s {
  explicit cf_url_s(std::string p);
  ~cf_url_s() override;
  bool equal(const cf_object_s& o) const override { return path == static_cast<const cf_url_s&>(o).path; }
  const std::string path;
  CFStringRef string;  // "file://" + path, owned
};

struct cf_uuid_s : cf_object_s {
  cf_uuid_s(const CFUUIDBytes& b, bool immortal) : cf_object_s(cf_type_uuid, immortal), bytes(b) {}
  bool equal(const cf_object_s& o) const override;
  const CFUUIDBytes bytes;
};

// Immortal, so pointers handed out by the registry need no retain. It does not override equal, so
// two bundles are equal only if they are the same object.
struct cf_bundle_s : cf_object_s {
  explicit cf_bundle_s(std::string f) : cf_object_s(cf_type_bundle, true), folder(std::move(f)) {}
  const std::string folder;
};
