#pragma once
// The devices that the plug-in started: one record (sad_cx_t) per device, with the client end of
// the device's sample stream, its endpoint and reader thread "cmd_endpoint-ac-recv", and the
// audio callback that carries every device buffer across the stream.
//
// The record is created by cmd_ad_start, inactive (the callback writes silence and sends
// nothing) until cmd_ad_stream_ready, and ends with cmd_ad_stop_sync. A start of a device that
// has a record answers false and changes nothing: the stream that the plug-in made for it would
// otherwise never be connected. A start that the device refuses leaves no record behind, so the
// next start of that id reaches the device again.
//
// The peer never holds the feeder up: a samples request waits at most reply_wait_limit, after which
// that buffer plays silence (counted, and logged once when the record ends); a stop and the
// feeder's exit shut the stream socket down before they wait for the device or join the reader.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

#include "feeder/feeder_cx.h"
#include "shared/ipc/cmd_endpoint.h"
#include "shared/ipc/cmd_json.h"
#include "shared/ipc/unix_domain_connection.h"

struct sad_cx_t;

// The device's side of a started device. [device thread]
class audio_callback_t : public audio_callback_it {
 public:
  explicit audio_callback_t(sad_cx_t* rec) : m_rec(rec) {}
  // Holds the record's mutex for the whole round trip. Inactive: silence. Active: one samples
  // request with the inputs, waits for the reply (bounded: reply_wait_limit), copies what it
  // carries into the outputs. Allocates only when the buffer shape grows; logs only a refused reply.
  void process_block(audio_callback_cx_t* cx) override;

 private:
  sad_cx_t* m_rec;
  std::vector<uint32_t> m_request;  // the frame, 4-byte aligned
};

// The receiver of a device stream: every frame on it is a reply, which the endpoint hands to the
// waiting request; anything else is dropped. [stream reader thread]
class audio_endpoint_sink_t : public ipc::cmd_endpoint_sink_it {
 public:
  // `period`: the device's buffer period in seconds when the stream starts, 0 when unknown.
  audio_endpoint_sink_t(sad_cx_t* rec, double period) : m_rec(rec), m_period(period) {}
  void on_cmd(const ipc::cmd_hdr_t*, ipc::cmd_endpoint_t*) override {}
  void on_cmd_connection_broken(ipc::cmd_endpoint_t* ep) override;
  // The replies it routes hold up the device's buffer thread: it runs at the same priority. It
  // asks the device nothing: a device that restarts holds its lock while it waits for a buffer
  // that only this thread can finish.
  void on_cmd_thread_started() override;

 private:
  sad_cx_t* m_rec;
  double m_period;
};

// How long a buffer waits for its reply: a few buffers of every usual size, and short enough that
// a stop or the exit is never held up long. Shorter would turn a busy machine's scheduling delays
// into silence.
inline constexpr std::chrono::milliseconds reply_wait_limit{100};

struct sad_cx_t {
  feeder_cx_t* cx = nullptr;
  std::shared_ptr<ad_cx_t> device;
  ipc::udcon_ptr_t connection;
  std::unique_ptr<audio_endpoint_sink_t> sink;
  std::unique_ptr<ipc::cmd_endpoint_t> endpoint;
  std::unique_ptr<audio_callback_t> callback;
  std::mutex mutex;         // a whole samples round trip, and the teardown
  int start_count = 1;      // (cx->started_devices_lock)
  std::atomic<bool> active{false};
  std::atomic<bool> stream_broken{false};
  std::atomic<bool> stopping{false};           // the stream's end is expected
  std::atomic<uint64_t> buffers_without_reply{0};  // silent for want of a reply in time
  std::string dev_id;

  // Ends the stream for both sides at once: a waiting request and the reader return, a write
  // that would block fails. The descriptor stays open until the teardown. [command thread]
  void shut_stream();

  sad_cx_t() = default;
  sad_cx_t(const sad_cx_t&) = delete;
  sad_cx_t& operator=(const sad_cx_t&) = delete;
  // Stops the stream's reader (joined) before the connection closes. The callback must not be
  // registered on the device any more.
  ~sad_cx_t();
};

// The handlers of the three requests that create, activate and end a record.
ipc::json cs_ad_start(feeder_cx_t* cx, const ipc::json& body);
ipc::json cs_ad_stream_ready(feeder_cx_t* cx, const ipc::json& body);
ipc::json cs_ad_stop_sync(feeder_cx_t* cx, const ipc::json& body);

// "sock_name" may become a path below the socket folder only as one short plain component.
bool cs_sock_name_valid(const std::string& name);
