#pragma once
// Helpers of the get and set conventions: size checks that throw the framework's exception,
// writing fixed values and id lists, and the lazily built CoreFoundation strings of an object.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "shared/driver/as_platform.h"
#include "shared/driver/cf_copier.h"
#include "shared/driver/vl_exception.h"

// '!siz' with `text` + `name` unless `have` >= `need`.
inline void vl_need_space(UInt32 have, UInt32 need, const char* text, const char* name) {
  if (have < need) vl_throw(kAudioHardwareBadPropertySizeError, std::string(text) + name);
}

template <class T>
void vl_write(void* data, UInt32* out_size, const T& v) {
  std::memcpy(data, &v, sizeof(T));
  *out_size = sizeof(T);
}

// As many whole entries as both the list and the buffer hold.
template <class T>
void vl_write_list(void* data, UInt32 data_size, UInt32* out_size, const std::vector<T>& v) {
  const size_t n = std::min<size_t>(v.size(), data_size / sizeof(T));
  if (n) std::memcpy(data, v.data(), n * sizeof(T));
  *out_size = UInt32(n * sizeof(T));
}

// Reads a value of exactly sizeof(T) bytes; '!siz' "data for <name> has wrong size" otherwise.
template <class T>
T vl_read_set(UInt32 data_size, const void* data, const char* name) {
  if (data_size != sizeof(T) || !data) vl_throw(kAudioHardwareBadPropertySizeError, std::string("data for ") + name + " has wrong size");
  T v;
  std::memcpy(&v, data, sizeof(T));
  return v;
}

// A CFString built from a text on first use and kept; callers hold the owner's mutex.
class vl_cf_string_cache_t {
 public:
  vl_cf_string_cache_t() = default;
  vl_cf_string_cache_t(const vl_cf_string_cache_t&) = delete;
  vl_cf_string_cache_t& operator=(const vl_cf_string_cache_t&) = delete;
  ~vl_cf_string_cache_t() {
    if (m_s) CFRelease(m_s);
  }
  // A new reference (a copy) for the caller.
  CFStringRef copy(const std::string& text) {
    if (!m_s) m_s = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    return cf_copier().copy(m_s);
  }
  CFStringRef get(const std::string& text) {
    if (!m_s) m_s = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    return m_s;
  }

 private:
  CFStringRef m_s = nullptr;
};

inline constexpr const char* vl_no_space = "not enough space to return value of ";
inline constexpr const char* vl_no_space_dev = "not enough space to return a device value of ";
