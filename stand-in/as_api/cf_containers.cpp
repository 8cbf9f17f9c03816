// Numbers, data, arrays and dictionaries of the CoreFoundation subset.
#include <cstring>

#include "stand-in/as_api/cf_object.h"

// The loop must walk the member, because v has already been moved from. CFArrayCreate and
// CFArrayCreateCopy both come through here, so a copy holds its own reference to each element.
cf_array_s::cf_array_s(std::vector<CFTypeRef> v) : cf_object_s(cf_type_array), values(std::move(v)) {
  for (auto x : values) CFRetain(x);
}
cf_array_s::~cf_array_s() {
  for (auto x : values) CFRelease(x);
}
// Order matters: [1, 2] and [2, 1] differ. Elements go through CFEqual, so nested containers are
// compared by content.
bool cf_array_s::equal(const cf_object_s& o) const {
  const auto& a = static_cast<const cf_array_s&>(o);
  if (a.values.size() != values.size()) return false;
  for (size_t i = 0; i < values.size(); ++i)
    if (!CFEqual(values[i], a.values[i])) return false;
  return true;
}

cf_dictionary_s::cf_dictionary_s(std::vector<std::pair<CFTypeRef, CFTypeRef>> e)
    : cf_object_s(cf_type_dictionary), entries(std::move(e)) {
  for (auto& [k, v] : entries) {
    CFRetain(k);
    CFRetain(v);
  }
}
cf_dictionary_s::~cf_dictionary_s() {
  for (auto& [k, v] : entries) {
    CFRelease(k);
    CFRelease(v);
  }
}
// Linear scan in insertion order. The first key that is CFEqual wins, so a separate string object
// with the same text finds the entry. The value comes back without an extra reference, so a caller
// that outlives the dictionary must retain it.
const void* cf_dictionary_s::find(const void* key) const {
  for (auto& [k, v] : entries)
    if (CFEqual(k, key)) return v;
  return nullptr;
}
// After the size check, each entry is looked up in the other dictionary by key, so order does not
// matter: {a:1, b:2} equals {b:2, a:1}.
bool cf_dictionary_s::equal(const cf_object_s& o) const {
  const auto& d = static_cast<const cf_dictionary_s&>(o);
  if (d.entries.size() != entries.size()) return false;
  for (auto& [k, v] : entries) {
    const void* w = d.find(k);
    if (!w || !CFEqual(v, w)) return false;
  }
  return true;
}

extern "C" {

const CFArrayCallBacks kCFTypeArrayCallBacks{0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0};

// Keeps the value in both forms, so later reads can pick either: SInt32 7 becomes dv 7.0 and iv 7,
// Float32 2.75 becomes dv 2.75 and iv 2. The memcpy calls put no alignment demand on p. A type
// outside the switch gives null.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* p) {
  if (!p) return nullptr;
  switch (type) {
    case kCFNumberSInt32Type: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return new cf_number_s(false, double(v), v);
    }
    case kCFNumberSInt64Type: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return new cf_number_s(false, double(v), v);
    }
    case kCFNumberFloat32Type: {
      float v;
      std::memcpy(&v, p, 4);
      return new cf_number_s(true, v, int64_t(v));
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
      double v;
      std::memcpy(&v, p, 8);
      return new cf_number_s(true, v, int64_t(v));
    }
  }
  return nullptr;
}

// Converts the stored form to the requested one and returns 1 even when that drops a fraction: a
// stored 2.75 read as SInt32 gives 2. The buffer must have room for 4 or 8 bytes, according to the
// type, and is untouched when 0 is returned.
Boolean CFNumberGetValue(CFNumberRef n, CFNumberType type, void* p) {
  if (!n || !p) return 0;
  const auto* x = static_cast<const cf_number_s*>(cf_obj(n));
  switch (type) {
    case kCFNumberSInt32Type: {
      int32_t v = int32_t(x->is_float ? int64_t(x->dv) : x->iv);
      std::memcpy(p, &v, 4);
      return 1;
    }
    case kCFNumberSInt64Type: {
      int64_t v = x->is_float ? int64_t(x->dv) : x->iv;
      std::memcpy(p, &v, 8);
      return 1;
    }
    case kCFNumberFloat32Type: {
      float v = float(x->dv);
      std::memcpy(p, &v, 4);
      return 1;
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
      double v = x->dv;
      std::memcpy(p, &v, 8);
      return 1;
    }
  }
  return 0;
}

// Only the pointers are copied, so the caller may reuse its values array afterwards. A count of
// zero or less gives an empty array.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks*) {
  std::vector<CFTypeRef> v;
  for (CFIndex i = 0; i < count; ++i) v.push_back(values[i]);
  return new cf_array_s(std::move(v));
}
CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef a) {
  return a ? new cf_array_s(static_cast<const cf_array_s*>(cf_obj(a))->values) : nullptr;
}
CFIndex CFArrayGetCount(CFArrayRef a) {
  return a ? CFIndex(static_cast<const cf_array_s*>(cf_obj(a))->values.size()) : 0;
}
const void* CFArrayGetValueAtIndex(CFArrayRef a, CFIndex i) {
  const auto& v = static_cast<const cf_array_s*>(cf_obj(a))->values;
  // The sign test comes first because the cast would turn a negative index into a huge size_t. The
  // element is borrowed, not retained for the caller.
  return i >= 0 && size_t(i) < v.size() ? v[size_t(i)] : nullptr;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*) {
  std::vector<std::pair<CFTypeRef, CFTypeRef>> e;
  // Duplicate keys are all stored: they add to CFDictionaryGetCount, while a lookup sees only the
  // first.
  for (CFIndex i = 0; i < count; ++i) e.emplace_back(keys[i], values[i]);
  return new cf_dictionary_s(std::move(e));
}
CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef d) {
  return d ? new cf_dictionary_s(static_cast<const cf_dictionary_s*>(cf_obj(d))->entries) : nullptr;
}
CFIndex CFDictionaryGetCount(CFDictionaryRef d) {
  return d ? CFIndex(static_cast<const cf_dictionary_s*>(cf_obj(d))->entries.size()) : 0;
}
const void* CFDictionaryGetValue(CFDictionaryRef d, const void* key) {
  return d ? static_cast<const cf_dictionary_s*>(cf_obj(d))->find(key) : nullptr;
}

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
  // Null bytes are accepted only with length 0, which makes an empty object. The negative test
  // must precede the pointer arithmetic below.
  if (length < 0 || (length > 0 && !bytes)) return nullptr;
  return new cf_data_s(std::vector<uint8_t>(bytes, bytes + length));
}
CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef d) {
  return d ? new cf_data_s(static_cast<const cf_data_s*>(cf_obj(d))->bytes) : nullptr;
}
CFIndex CFDataGetLength(CFDataRef d) { return d ? CFIndex(static_cast<const cf_data_s*>(cf_obj(d))->bytes.size()) : 0; }
// The pointer leads into the object's own buffer and is valid only while the data object lives.
const uint8_t* CFDataGetBytePtr(CFDataRef d) { return d ? static_cast<const cf_data_s*>(cf_obj(d))->bytes.data() : nullptr; }

}  // extern "C"
