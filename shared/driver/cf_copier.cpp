/*
 * Makes the references that getters hand out, so that a caller can release its result without
 * touching the object's own. Null is tested first because the CoreFoundation copy calls do not
 * accept it.
 */
#include "shared/driver/cf_copier.h"

CFStringRef cf_copier_osx_t::copy(CFStringRef v) const { return v ? CFStringCreateCopy(kCFAllocatorDefault, v) : nullptr; }
CFArrayRef cf_copier_osx_t::copy(CFArrayRef v) const { return v ? CFArrayCreateCopy(kCFAllocatorDefault, v) : nullptr; }
CFDictionaryRef cf_copier_osx_t::copy(CFDictionaryRef v) const {
  return v ? CFDictionaryCreateCopy(kCFAllocatorDefault, v) : nullptr;
}
CFDataRef cf_copier_osx_t::copy(CFDataRef v) const { return v ? CFDataCreateCopy(kCFAllocatorDefault, v) : nullptr; }

CFURLRef cf_copier_osx_t::copy(CFURLRef v) const {
  if (!v) return nullptr;
  CFStringRef empty = CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingUTF8);
  CFURLRef r = CFURLCreateCopyAppendingPathExtension(kCFAllocatorDefault, v, empty);
  // Created here, so released here; only the new URL passes to the caller.
  CFRelease(empty);
  return r;
}

const cf_copier_t& cf_copier() {
  // Built on first use; C++ makes that initialisation safe between threads.
  static const cf_copier_osx_t copier;
  return copier;
}
