// URLs, UUIDs and the bundle registry of the CoreFoundation subset.
#include <cstring>
#include <map>
#include <mutex>

#include "stand-in/as_api/cf_object.h"
#include "stand-in/as_api/standin_hooks.h"

cf_url_s::cf_url_s(std::string p) : cf_object_s(cf_type_url), path(std::move(p)) {
  // Built from the member path, since p has been moved from. The URL owns this one reference until
  // its destructor releases it, which lets CFURLGetString return it without a retain.
  string = CFStringCreateWithCString(nullptr, ("file://" + path).c_str(), kCFStringEncodingUTF8);
}
cf_url_s::~cf_url_s() { CFRelease(string); }

bool cf_uuid_s::equal(const cf_object_s& o) const {
  // A bytewise compare works because the struct is exactly 16 single-byte fields with no padding.
  return std::memcmp(&bytes, &static_cast<const cf_uuid_s&>(o).bytes, sizeof bytes) == 0;
}

namespace {
const std::string& text(CFStringRef s) { return static_cast<const cf_string_s*>(cf_obj(s))->text; }

// One mutex guards all the containers here, so each lookup and the change that follows it must sit
// under a single lock.
struct registries_t {
  std::mutex mutex;
  std::map<std::string, cf_bundle_s*> bundles;  // entries are never freed: callers hold Get references
  std::map<std::string, cf_uuid_s*> uuids;
  std::vector<cf_bundle_s*> retired;  // replaced entries: a caller may still hold one
};
// Never destroyed: handed-out constants stay valid during exit.
registries_t& reg() {
  static auto* r = new registries_t;
  return *r;
}
}  // namespace

extern "C" {

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFURLPathStyle, Boolean) {
  return path ? new cf_url_s(text(path)) : nullptr;
}

CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef, CFURLRef url, CFStringRef ext) {
  if (!url) return nullptr;
  std::string p = static_cast<const cf_url_s*>(cf_obj(url))->path;
  // "/a/b" with "txt" gives "/a/b.txt". A null or zero-length extension adds no dot and yields a
  // plain copy of the URL.
  if (ext && !text(ext).empty()) p += "." + text(ext);
  return new cf_url_s(p);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, uint8_t* buf, CFIndex max) {
  if (!url || !buf) return 0;
  const std::string& p = static_cast<const cf_url_s*>(cf_obj(url))->path;
  // Counts the NUL: "/a" needs 3 bytes. On failure the buffer is left untouched.
  if (CFIndex(p.size()) + 1 > max) return 0;
  std::memcpy(buf, p.c_str(), p.size() + 1);
  return 1;
}

CFStringRef CFURLGetString(CFURLRef url) { return url ? static_cast<const cf_url_s*>(cf_obj(url))->string : nullptr; }

// Makes a new counted object on each call, unlike the constant variant below, so the caller must
// release it.
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes b) { return new cf_uuid_s(b, false); }

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                                         uint8_t b5, uint8_t b6, uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10,
                                         uint8_t b11, uint8_t b12, uint8_t b13, uint8_t b14, uint8_t b15) {
  const CFUUIDBytes b{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
  // The explicit length keeps zero bytes in the key; a C string would stop at the first one.
  const std::string key(reinterpret_cast<const char*>(&b), sizeof b);
  std::lock_guard lock(reg().mutex);
  // operator[] inserts a null slot for a new key, which the next line fills. Holding the lock over
  // both steps means that two threads asking for the same bytes get the same pointer.
  auto& slot = reg().uuids[key];
  if (!slot) slot = new cf_uuid_s(b, true);
  return slot;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef u) {
  return u ? static_cast<const cf_uuid_s*>(cf_obj(u))->bytes : CFUUIDBytes{};
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef id) {
  if (!id) return nullptr;
  std::lock_guard lock(reg().mutex);
  auto it = reg().bundles.find(text(id));
  // An entry with an empty folder counts as not registered, so its presence in the map is not
  // enough.
  return it == reg().bundles.end() || it->second->folder.empty() ? nullptr : it->second;
}

// Only composes the path, without looking at the disk: folder "/b", name "icon" and type "png"
// give "/b/Contents/Resources/icon.png". The subdirectory argument is ignored, and the caller
// releases the result.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef name, CFStringRef type, CFStringRef) {
  if (!bundle || !name) return nullptr;
  std::string p = bundle->folder + "/Contents/Resources/" + text(name);
  if (type && !text(type).empty()) p += "." + text(type);
  return new cf_url_s(p);
}

void standin_bundle_register(const char* id, const char* folder) {
  std::lock_guard lock(reg().mutex);
  auto& slot = reg().bundles[id];
  // Registering the same folder again keeps the existing object, so pointers handed out earlier
  // remain the current ones.
  if (slot && slot->folder == folder) return;
  // The folder is const, so a change needs a new object. The old one is parked, not deleted, as
  // earlier callers may still use its pointer.
  if (slot) reg().retired.push_back(slot);
  slot = new cf_bundle_s(folder);
}

void standin_bundle_unregister(const char* id) {
  std::lock_guard lock(reg().mutex);
  auto it = reg().bundles.find(id);
  if (it == reg().bundles.end()) return;
  // Parks the old object for the same reason as in registration; the map keeps its slot for this
  // identifier.
  reg().retired.push_back(it->second);
  it->second = new cf_bundle_s("");
}

}  // extern "C"
