#pragma once
// The feeder client: the plug-in's implementation of the device access API on top of the feeder
// process. The manager owns the feeder child, the control channel and the table of the devices
// the feeder has named; each device caches its name, rate and channel counts, and owns the sample
// stream of its started state.
//
// Threads and their rules:
// - API callers (message thread, engine, editor, deliveries) issue requests and block in send_r.
// - "adm_event_sink", the control reader, updates the cache on events and hands every delivery,
//   every release of a dropped device and the release of its own manager reference to
//   adm_deliver_change_t: a release there could be the last one, and the clean-up it runs waits for
//   a reply that only this reader can deliver.
// - "ad_event_sink_t", one per started device, answers the feeder's samples requests. It holds no
//   reference to its device: the device's clean-up joins it before the device's fields go, so the
//   thread never runs the clean-up that joins it.
// - "adm_deliver_change_t" runs the notifications and the releases.
// No channel thread issues a request, nor runs ad_start or ad_stop_sync: one that tries is refused
// (logged) and gets the empty reply instead of waiting for itself (or, from a device callback on a
// stream thread, for the callbacks lock that its own block holds).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "plug-in/devices/audio_devices.h"
#include "plug-in/devices/mt_notification.h"
#include "plug-in/feeder_client/adc.namespace.h"
#include "shared/ipc/cmd_endpoint.h"
#include "shared/ipc/cmd_json.h"
#include "shared/ipc/cmd_json_endpoint.h"
#include "shared/ipc/unix_domain_connection.h"

ADC_NAMESPACE_BEGIN

struct adm_subprocess_cx_t;  // the platform's feeder child (adc.subprocess.h, adc.subprocess.win32.h)

class adm_event_sink_t : public ipc::cmd_json_endpoint_sink_t {
 public:
  explicit adm_event_sink_t(std::weak_ptr<adm_cx_t> adm) : m_adm(std::move(adm)) {}
  void on_cmd_connection_broken(ipc::cmd_endpoint_t* ep) override;
  void on_cmd_thread_started() override;
  // [control reader] the events of the feeder; never blocks on the feeder.
  void on_cmd_json(const ipc::cmd_hdr_t* cmd, const ipc::json& body, ipc::cmd_json_endpoint_t* ep) override;

  std::weak_ptr<adm_cx_t> m_adm;
};

struct adm_cx_t {
  std::shared_ptr<adm_subprocess_cx_t> subprocess;  // guarded by endpoint_mutex
  std::shared_ptr<adm_event_sink_t> sink;
  std::shared_ptr<ipc::cmd_json_endpoint_t> endpoint;  // guarded by endpoint_mutex; empty once shut down
  mt_notification_tt<audio_device_change_it*> subscribers;
  std::unordered_map<std::string, std::shared_ptr<ad_cx_t>> devices;
  std::shared_mutex devices_mutex;
  std::mutex endpoint_mutex;
  std::atomic<int> feeder_pid{-1};  // the only peer a device stream accepts: the running feeder's

  // Liveness. A feeder that dies is replaced (when `relaunch`); each feeder is one generation, and
  // a device belongs to the generation that named it: the ids of a dead feeder mean nothing to
  // the next one, so a device of an older generation sends nothing.
  bool relaunch = false;  // set before the manager is shared; adm_create sets it, tests may not
  std::atomic<uint64_t> generation{0};
  // A request went unanswered for adc_request_limit: later requests fail at once until the feeder
  // sends anything again (so a frozen feeder costs one limit, not one per request).
  std::atomic<bool> unresponsive{false};
  bool stopped = false;  // shut down on purpose (no subscriber left, or destroyed); endpoint_mutex
  int deaths_in_a_row = 0;                            // feeders that ended soon after start; endpoint_mutex
  std::chrono::steady_clock::time_point launched_at;  // endpoint_mutex
  std::mutex life_mutex;  // serialises the subscriptions with the shutdown and restart they cause

  adm_cx_t() { devices.max_load_factor(1.0f); }
  adm_cx_t(const adm_cx_t&) = delete;
  adm_cx_t& operator=(const adm_cx_t&) = delete;
  ~adm_cx_t();

  // A copy of the control endpoint, empty once the feeder has been shut down.
  std::shared_ptr<ipc::cmd_json_endpoint_t> get_endpoint();
};

class ad_event_sink_t : public ipc::cmd_endpoint_sink_it {
 public:
  explicit ad_event_sink_t(const std::shared_ptr<ad_cx_t>& device) : m_device(device), m_device_raw(device.get()) {}
  // [stream thread] one samples request in, one reply out. Allocates only when a request is
  // larger than every one before.
  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override;
  void on_cmd_connection_broken(ipc::cmd_endpoint_t* ep) override;
  void on_cmd_thread_started() override;

  std::weak_ptr<ad_cx_t> m_device;
  ad_cx_t* m_device_raw;  // valid while this thread runs: the device's clean-up joins it first
  std::vector<float*> m_inputs;
  std::vector<float*> m_outputs;
  std::vector<uint8_t> m_reply;
  std::vector<float> m_mix;
  std::vector<float*> m_mix_ptrs;
  std::atomic<bool> m_priority_set{false};  // cleared by the control reader on a rate change
  std::atomic<bool> m_stopping{false};
  uint32_t m_last_frames = 0;
  std::atomic<uint32_t> m_priority_raises{0};  // how often the thread asked for real-time priority
};

// Shares its ownership (weak_from_this) so that the composite manager of the Windows plug-in can
// find a delivering device without taking a reference on its stream thread.
struct ad_cx_t : std::enable_shared_from_this<ad_cx_t> {
  std::string dev_id;
  std::weak_ptr<adm_cx_t> manager;

  // The sample stream; every field but the receiver only under start_stop_mutex.
  std::shared_ptr<ipc::udcon_t> connection;
  std::shared_ptr<ad_event_sink_t> receiver;
  std::shared_mutex receiver_mutex;
  std::vector<audio_callback_it*> callbacks;
  std::mutex callbacks_mutex;  // held while the callbacks run
  std::shared_ptr<ipc::cmd_endpoint_t> stream_endpoint;
  std::mutex start_stop_mutex;

  std::string name;
  std::shared_mutex name_mutex;
  std::atomic<double> sample_rate{0.0};  // 0: not known
  std::atomic<int> num_inputs{-1};       // -1: not known
  std::atomic<int> num_outputs{-1};
  std::atomic<bool> started{false};
  uint64_t generation = 0;  // of the manager's feeder that named it; fixed at creation

  ad_cx_t(std::string id, std::weak_ptr<adm_cx_t> adm) : dev_id(std::move(id)), manager(std::move(adm)) {}
  ad_cx_t(const ad_cx_t&) = delete;
  ad_cx_t& operator=(const ad_cx_t&) = delete;
  // Runs the stream clean-up under the start/stop lock.
  ~ad_cx_t();
};

// The manager over a feeder child that is already running (or, in tests, a scripted peer on the
// other end of subprocess->plugin_fd): starts the control reader "adm_event_sink".
std::shared_ptr<adm_cx_t> adm_create_on(std::shared_ptr<adm_subprocess_cx_t> subprocess);

// Sends the exit command, drops the control channel and reaps the child; the manager is stopped
// and launches no feeder until a subscriber comes again. Idempotent.
void adm_shutdown_feeder(adm_cx_t* adm);

// How long a request waits for the feeder's reply. Three seconds: a device start on a slow driver
// takes up to about a second, and a host's message thread that waits longer than a few seconds is
// shown as hung (Windows marks a window "not responding" after five).
inline constexpr std::chrono::milliseconds adc_request_limit{3000};

// [platform] Launches a feeder and makes it the manager's (subprocess, endpoint, pid, start time).
// False (logged) when the launch fails or the manager was stopped meanwhile.
bool adm_attach_feeder(const std::shared_ptr<adm_cx_t>& adm);

// [Windows; any thread but the client's own, never under the loader lock] Gives back a manager
// that adm_create returned. The last one given back stops the shared feeder (its control reader is
// joined) and retires the delivery thread, so that no thread of the client outlives the plug-in's
// last instance; the next adm_create starts both again.
void adm_release(std::shared_ptr<adm_cx_t>&& adm);

// [control reader] The channel of `ep` broke. When it is the manager's current feeder (and not a
// shutdown), the delivery thread drops the feeder and its devices, tells every subscriber that the
// list changed (now empty), and starts a new feeder: at once after a feeder that ran a while,
// else after a pause that doubles with each early end (logged).
void adm_feeder_lost(std::shared_ptr<adm_cx_t>&& adm, const ipc::cmd_endpoint_t* ep);

// [any thread but a channel thread] Starts a feeder for a stopped manager that has a subscriber
// again; the subscribers then hear of the new list from the delivery thread.
void adm_restart_stopped(const std::shared_ptr<adm_cx_t>& adm);

// The device's manager while the device belongs to its current feeder, else empty.
std::shared_ptr<adm_cx_t> adc_manager_of(const std::shared_ptr<ad_cx_t>& dev);
std::shared_ptr<adm_cx_t> adc_manager_of(const ad_cx_t& dev);

// The table's device of a device object ("dev_id"), created when new; an empty pointer for a value
// that is not an object or has no "dev_id". Throws the JSON library's type error for a "dev_id"
// or a cached key of the wrong type.
std::shared_ptr<ad_cx_t> find_or_create_device(const std::shared_ptr<adm_cx_t>& adm, const ipc::json& object);
void update_cached_properties(ad_cx_t& device, const ipc::json& object);

// The stream clean-up; the caller holds the start/stop lock.
void ad_cleanup(ad_cx_t* device);

// One request on the control channel: the reply, or null for every kind of empty reply (no
// manager, no endpoint, a broken channel, a reply that does not parse, a channel thread asking).
ipc::json adc_request(const std::shared_ptr<adm_cx_t>& adm, ipc::cmd_opcode_t opcode, const ipc::json& body);

// The request `opcode` about one device; null when its manager is gone.
ipc::json adc_device_request(const std::shared_ptr<ad_cx_t>& dev, ipc::cmd_opcode_t opcode, ipc::json body);
// {"dev_id": id}
ipc::json adc_dev_body(const ad_cx_t& dev);
// null, an empty object or an empty array
bool adc_is_empty_reply(const ipc::json& reply);
// The number as a double; throws the JSON library's type error (302) for anything else.
double adc_number_of(const ipc::json& r);
void adc_log_wrong_reply(const char* what, const ipc::json& reply, const char* error);

// `from(reply)`, or `empty` for an empty reply. A reply of the wrong JSON type is the feeder's
// protocol fault: logged, and the caller gets the empty value.
template <typename T, typename F>
T adc_convert(const char* what, const ipc::json& reply, T empty, F&& from) {
  if (adc_is_empty_reply(reply)) return empty;
  try {
    return from(reply);
  } catch (const ipc::json::exception& e) {
    adc_log_wrong_reply(what, reply, e.what());
    return empty;
  }
}

// True on a channel thread of the client (the control reader or any device's stream thread).
bool adc_on_channel_thread();
// Marks the calling thread as a channel thread; each reader calls it when its thread starts.
void adc_mark_channel_thread();

// Test probe: called at the start of the clean-up of a started device, on the thread that runs it.
extern std::function<void(const ad_cx_t&)> adc_cleanup_probe_for_tests;
// Test probe: called by ad_start with the time it gives the feeder's stream connection to come.
extern std::function<void(std::chrono::milliseconds)> adc_accept_wait_probe_for_tests;

ADC_NAMESPACE_END
