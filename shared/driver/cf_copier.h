#pragma once
// The copier that turns a CoreFoundation value an object holds into a reference the caller owns.
// cf_copier_t hands out booleans and numbers as they are (no new reference); cf_copier_osx_t
// makes new immutable copies of strings, arrays, dictionaries and data, and a new equal URL.
// A null value gives null. Any thread.

#include "shared/driver/as_platform.h"

class cf_copier_t {
 public:
  virtual ~cf_copier_t() = default;
  virtual CFBooleanRef copy(CFBooleanRef v) const { return v; }
  virtual CFNumberRef copy(CFNumberRef v) const { return v; }
  virtual CFStringRef copy(CFStringRef v) const = 0;
  virtual CFArrayRef copy(CFArrayRef v) const = 0;
  virtual CFDictionaryRef copy(CFDictionaryRef v) const = 0;
  virtual CFDataRef copy(CFDataRef v) const = 0;
  virtual CFURLRef copy(CFURLRef v) const = 0;
};

class cf_copier_osx_t : public cf_copier_t {
 public:
  using cf_copier_t::copy;
  CFStringRef copy(CFStringRef v) const override;
  CFArrayRef copy(CFArrayRef v) const override;
  CFDictionaryRef copy(CFDictionaryRef v) const override;
  CFDataRef copy(CFDataRef v) const override;
  CFURLRef copy(CFURLRef v) const override;
};

// The one copier instance.
const cf_copier_t& cf_copier();
