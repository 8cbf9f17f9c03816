#pragma once
// Helpers of the module tests: typed property access through the driver interface, and the
// system-log copy file of the test process.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "driver/shared/tarnel_io_data.h"
#include "stand-in/audio_server/as_harness.h"

#include <gtest/gtest.h>

namespace drvtest {

// The module creates its shared memory when it loads; the test removes it when the process ends.
inline void remove_shm_at_exit() {
  static const bool once = [] {
    std::atexit([] { shm_unlink(vl_tarnel_io_shm_name().c_str()); });
    return true;
  }();
  (void)once;
}

#ifdef TARNEL_IO_BUNDLE
// The test target's module, loaded and initialised once per process, with no shared memory left
// by an earlier run and none left behind at exit.
inline as_harness_t& loaded_module() {
  static as_harness_t* h = [] {
    shm_unlink(vl_tarnel_io_shm_name().c_str());
    auto* x = new as_harness_t;
    if (!x->load(TARNEL_IO_BUNDLE)) ADD_FAILURE() << x->error();
    EXPECT_EQ(x->initialize(), 0);
    remove_shm_at_exit();
    return x;
  }();
  return *h;
}
#endif

inline AudioObjectPropertyAddress addr(uint32_t sel, uint32_t scope = kAudioObjectPropertyScopeGlobal) {
  return {sel, scope, 0};
}

struct prop_t {
  OSStatus status;
  UInt32 size;
  std::vector<uint8_t> data;
};

inline prop_t get(as_harness_t& h, AudioObjectID obj, uint32_t sel, UInt32 buf = 256,
                  uint32_t scope = kAudioObjectPropertyScopeGlobal, UInt32 qsize = 0, const void* q = nullptr) {
  prop_t p{0, 0xDEADu, std::vector<uint8_t>(std::max<UInt32>(buf, 1), 0xAB)};
  auto a = addr(sel, scope);
  p.status = h.drv()->GetPropertyData(h.ref(), obj, 0, &a, qsize, q, buf, &p.size, p.data.data());
  return p;
}

inline uint32_t get_u32(as_harness_t& h, AudioObjectID obj, uint32_t sel, uint32_t scope = kAudioObjectPropertyScopeGlobal) {
  auto p = get(h, obj, sel, 4, scope);
  uint32_t v = 0xFFFFFFFFu;
  if (p.status == 0) std::memcpy(&v, p.data.data(), 4);
  return v;
}

inline std::vector<uint32_t> get_ids(as_harness_t& h, AudioObjectID obj, uint32_t sel,
                                     uint32_t scope = kAudioObjectPropertyScopeGlobal) {
  auto p = get(h, obj, sel, 256, scope);
  std::vector<uint32_t> v(p.status == 0 ? p.size / 4 : 0);
  if (!v.empty()) std::memcpy(v.data(), p.data.data(), v.size() * 4);
  return v;
}

inline std::string text_of(CFStringRef s) {
  if (!s) return "<null>";
  char b[512];
  return CFStringGetCString(s, b, sizeof b, kCFStringEncodingUTF8) ? b : "<long>";
}

// The string value of a property; releases the reference it is handed.
inline std::string get_text(as_harness_t& h, AudioObjectID obj, uint32_t sel) {
  auto p = get(h, obj, sel, 8);
  if (p.status != 0) return "<" + std::to_string(p.status) + ">";
  CFStringRef s;
  std::memcpy(&s, p.data.data(), 8);
  std::string t = text_of(s);
  if (s) CFRelease(s);
  return t;
}

inline UInt32 size_of(as_harness_t& h, AudioObjectID obj, uint32_t sel, uint32_t scope = kAudioObjectPropertyScopeGlobal) {
  auto a = addr(sel, scope);
  UInt32 n = 0xDEAD;
  h.drv()->GetPropertyDataSize(h.ref(), obj, 0, &a, 0, nullptr, &n);
  return n;
}

template <class T>
OSStatus set(as_harness_t& h, AudioObjectID obj, uint32_t sel, const T& v, uint32_t scope = kAudioObjectPropertyScopeGlobal) {
  auto a = addr(sel, scope);
  return h.drv()->SetPropertyData(h.ref(), obj, 0, &a, 0, nullptr, sizeof(T), &v);
}

// The system-log copy of this process (TARNEL_SYSLOG_FILE).
inline std::string syslog_path() {
  const char* p = std::getenv("TARNEL_SYSLOG_FILE");
  return p ? p : "";
}
inline void syslog_clear() {
  if (!syslog_path().empty()) {
    [[maybe_unused]] int r = ::truncate(syslog_path().c_str(), 0);
  }
}
inline std::vector<std::string> syslog_lines() {
  std::vector<std::string> v;
  std::ifstream f(syslog_path());
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}

// Waits (bounded: 3 s unless told) until `done` holds; the driver's accept and removal threads run
// on their own.
template <class F>
bool eventually(F&& done, int limit_ms = 3000) {
  for (int i = 0; i < limit_ms && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

}  // namespace drvtest
