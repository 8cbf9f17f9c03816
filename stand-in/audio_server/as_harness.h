#pragma once
// as_harness_t: what the audio server does with a driver bundle, for tests and the
// tarnel-audio-server program. It registers the bundle, loads the module, asks the factory and
// QueryInterface for the driver interface, initialises it with its own host interface (storage in
// a JSON file, notifications recorded and logged, configuration changes performed on its own
// thread) and offers the walk and set operations of the program.
//
// Threads: any thread may call the driver through `drv()`; the host callbacks arrive on the
// driver's queues and are recorded under the harness's mutex.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/driver/as_platform.h"

struct as_notification_t {
  uint64_t t_ms;
  AudioObjectID obj;
  std::vector<AudioObjectPropertyAddress> addresses;
};

// One --set OBJ:SEL[:SCOPE]=VALUE, read whole: the object id a u32, the scope glob, inpt or outp,
// the value of the selector's type.
struct as_set_spec_t {
  enum kind_e { text, real64, real32, stream_format, u32 };
  AudioObjectID obj = 0;
  uint32_t sel = 0;
  uint32_t scope = kAudioObjectPropertyScopeGlobal;
  std::string value;  // as written
  kind_e kind = u32;
  double number = 0.0;  // real64, real32, u32, and the rate of a rate-only format
  bool format_rate_only = false;
  AudioStreamBasicDescription format{};  // stream_format
};
// Throws shared::cmd_line_error_e saying what is wrong.
as_set_spec_t as_parse_set_spec(const std::string& spec);

class as_harness_t {
 public:
  as_harness_t();
  ~as_harness_t();
  as_harness_t(const as_harness_t&) = delete;
  as_harness_t& operator=(const as_harness_t&) = delete;

  // Registers the bundle identifier, dlopens Contents/lib/tarnel-io-driver.so, calls entry_point
  // and QueryInterface. False (with a message in `error()`) on any failure.
  bool load(const std::string& bundle_folder);
  // Initialize with the host interface. Returns the driver's answer.
  OSStatus initialize();
  // Serves the driver's configuration requests and drains its task queues until both are idle at
  // once, then dlcloses and checks that the module is gone. False (with a message in `error()`)
  // on a failure; `in_flight()` when the driver's work did not end within `bound_ms`, the module
  // being loaded still (a later call may finish the unload).
  bool unload(int bound_ms = unload_bound_ms);
  bool in_flight() const { return m_in_flight; }
  static constexpr int unload_bound_ms = 5000;

  AudioServerPlugInDriverRef ref() const { return m_ref; }
  AudioServerPlugInDriverInterface* drv() const { return m_ref ? *m_ref : nullptr; }
  void* module_handle() const { return m_handle; }
  const std::string& error() const { return m_error; }
  std::string module_path() const { return m_module_path; }

  void set_storage_file(const std::string& path);
  void set_notify_log(const std::string& path);
  nlohmann::json storage() const;
  void set_storage(const nlohmann::json& j);

  std::vector<as_notification_t> notifications() const;
  void clear_notifications();
  // Waits until `pred` holds for the notifications (or the time-out passes).
  bool wait_notifications(const std::function<bool(const std::vector<as_notification_t>&)>& pred, int timeout_ms);
  // Waits until every requested configuration change has been performed.
  void wait_config_idle();
  std::vector<std::string> log_lines() const;

  // Clients whose IO is started (configuration changes stop and restart them).
  void io_started(UInt32 client);
  void io_stopped(UInt32 client);

  // `walk <n>` and one line per property.
  void walk(std::ostream& out);
  // OBJ:SEL[:SCOPE]=VALUE; logs `t_ms=... set obj=... sel=... result=...` and returns the result.
  OSStatus set(const std::string& spec, std::ostream& out);

  uint64_t now_ms() const;
  void log_line(const std::string& line);

  static std::string fourcc(uint32_t code);
  static uint32_t parse_scope(const std::string& s);

 private:
  static OSStatus host_properties_changed(AudioServerPlugInHostRef host, AudioObjectID id, UInt32 n,
                                          const AudioObjectPropertyAddress* a);
  static OSStatus host_copy_from_storage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* out);
  static OSStatus host_write_to_storage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data);
  static OSStatus host_delete_from_storage(AudioServerPlugInHostRef host, CFStringRef key);
  static OSStatus host_request_config_change(AudioServerPlugInHostRef host, AudioObjectID dev, UInt64 action,
                                             void* info);
  static as_harness_t* self(AudioServerPlugInHostRef host);
  void config_thread_body();
  void save_storage_locked();
  std::string format_value(uint32_t sel, const std::vector<uint8_t>& data, uint32_t size);

  struct host_block_t {
    AudioServerPlugInHostInterface iface;
    as_harness_t* owner;
  } m_host{};

  void* m_handle = nullptr;
  AudioServerPlugInDriverRef m_ref = nullptr;
  std::string m_error, m_module_path;
  uint64_t m_start_ns;
  int m_walks = 0;

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  nlohmann::json m_storage = nlohmann::json::object();
  std::string m_storage_file, m_notify_log;
  std::vector<as_notification_t> m_notes;
  std::vector<std::string> m_lines;
  std::set<UInt32> m_started;

  std::deque<std::pair<AudioObjectID, std::pair<UInt64, UInt64>>> m_config_requests;
  int m_config_busy = 0;
  bool m_config_stop = false;
  bool m_in_flight = false;
  std::thread m_config_thread;
};
