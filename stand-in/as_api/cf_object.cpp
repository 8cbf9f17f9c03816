/*
 * Implements the lifetime and comparison rules shared by the whole object family, plus strings and
 * booleans. Constructors and destructors keep a process-wide tally of mortal objects, while
 * CFRetain and CFRelease move each object's own count and delete it when the last reference goes.
 * CFEqual checks the type tags and then hands over to the virtual equal of the concrete type.
 */
#include "stand-in/as_api/cf_object.h"

#include <cstring>

#include "stand-in/as_api/standin_hooks.h"

namespace {
// Relaxed order is enough, since this is a plain tally that guards no other data.
std::atomic<long> g_live{0};
}  // namespace

cf_object_s::cf_object_s(CFTypeID t, bool imm) : tid(t), immortal(imm) {
  if (!immortal) g_live.fetch_add(1, std::memory_order_relaxed);
}

cf_object_s::~cf_object_s() {
  if (!immortal) g_live.fetch_sub(1, std::memory_order_relaxed);
}

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;

long standin_cf_live_objects() { return g_live.load(std::memory_order_relaxed); }

CFTypeRef CFRetain(CFTypeRef cf) {
  if (cf && !cf_obj(cf)->immortal) const_cast<cf_object_s*>(cf_obj(cf))->rc.fetch_add(1, std::memory_order_relaxed);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  if (!cf || cf_obj(cf)->immortal) return;
  auto* o = const_cast<cf_object_s*>(cf_obj(cf));
  // fetch_sub returns the old count, so 1 means this was the last reference. The acquire-release
  // order makes the other threads' earlier use of the object happen before the delete.
  if (o->rc.fetch_sub(1, std::memory_order_acq_rel) == 1) delete o;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  if (!cf) return 0;
  return cf_obj(cf)->immortal ? 0x7FFFFFFF : cf_obj(cf)->rc.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) { return cf ? cf_obj(cf)->tid : 0; }

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) return 1;
  // The tag test is what makes the static_cast inside each equal override valid. Two nulls have
  // already matched above; one null never equals an object.
  if (!a || !b || cf_obj(a)->tid != cf_obj(b)->tid) return 0;
  return cf_obj(a)->equal(*cf_obj(b)) ? 1 : 0;
}

CFTypeID CFStringGetTypeID() { return cf_type_string; }
CFTypeID CFBooleanGetTypeID() { return cf_type_boolean; }
CFTypeID CFNumberGetTypeID() { return cf_type_number; }
CFTypeID CFArrayGetTypeID() { return cf_type_array; }
CFTypeID CFDictionaryGetTypeID() { return cf_type_dictionary; }
CFTypeID CFDataGetTypeID() { return cf_type_data; }
CFTypeID CFURLGetTypeID() { return cf_type_url; }
CFTypeID CFUUIDGetTypeID() { return cf_type_uuid; }
CFTypeID CFBundleGetTypeID() { return cf_type_bundle; }

// Strings.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* s, CFStringEncoding) {
  return s ? new cf_string_s(s) : nullptr;
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef s) {
  return s ? new cf_string_s(static_cast<const cf_string_s*>(cf_obj(s))->text) : nullptr;
}

static const std::string& str_of(CFStringRef s) { return static_cast<const cf_string_s*>(cf_obj(s))->text; }

// Compares bytes, so "Z" sorts before "a" and "ab" before "abc". The options are ignored, and both
// strings must be non-null.
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags) {
  const int c = str_of(a).compare(str_of(b));
  return c < 0 ? kCFCompareLessThan : c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

Boolean CFStringGetCString(CFStringRef s, char* buf, CFIndex size, CFStringEncoding) {
  if (!s || !buf || size <= 0) return 0;
  const std::string& t = str_of(s);
  // The NUL needs room too: "abc" fits in 4 bytes, but with size 3 the call returns 0 and leaves
  // the buffer untouched.
  if (CFIndex(t.size()) + 1 > size) return 0;
  std::memcpy(buf, t.c_str(), t.size() + 1);
  return 1;
}

CFIndex CFStringGetLength(CFStringRef s) { return s ? CFIndex(str_of(s).size()) : 0; }

// Booleans.
static cf_boolean_s g_true{true};
// Both booleans have static storage, so they must be immortal: CFRelease must never reach delete
// on them.
static cf_boolean_s g_false{false};
const CFBooleanRef kCFBooleanTrue = &g_true;
const CFBooleanRef kCFBooleanFalse = &g_false;
Boolean CFBooleanGetValue(CFBooleanRef b) { return b && static_cast<const cf_boolean_s*>(cf_obj(b))->value; }

}  // extern "C"
