#pragma once
// The platform-independent half of ipc::cmd_endpoint_t: the sink calls, the map of synchronous
// waiters, the loop's life cycle. A platform form derives from it and supplies the reader loop
// (which reads whole frames, hands a waited-for reply to `claim_waiter`'s waiter and the rest to
// `dispatch`) and the exit request. Internal to the endpoint's sources.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shared/ipc/cmd_endpoint.h"

namespace ipc {

enum class loop_state_e { idle, running, finished };

class cmd_endpoint_core_t {
 public:
  cmd_endpoint_sink_it* sink = nullptr;
  uint32_t frame_size_max = cmd_frame_size_max;  // the largest frame the reader accepts
  std::thread thread;
  std::string thread_name;

  loop_state_e state = loop_state_e::idle;
  std::mutex finished_mutex;
  std::condition_variable finished_cv;

  std::vector<uint8_t> default_buf;  // frames for the sink, reused by the reader

  std::unordered_map<uint32_t, ret_cx_t*> waiters;
  bool waiters_closed = false;  // the loop has ended: nobody would complete a new waiter
  std::thread::id loop_thread;  // the running loop's thread; guarded by waiters_mutex
  std::mutex waiters_mutex;

  std::mutex send_mutex;

  // Set when the endpoint was destroyed on its own reader thread (from inside a sink call): the
  // thread then owns this state, leaves at its next wait and calls the sink no more.
  std::atomic<bool> released{false};

  cmd_endpoint_core_t() { waiters.max_load_factor(1.0f); }
  virtual ~cmd_endpoint_core_t() = default;
  cmd_endpoint_core_t(const cmd_endpoint_core_t&) = delete;
  cmd_endpoint_core_t& operator=(const cmd_endpoint_core_t&) = delete;

  // Reads frames until the exit is requested or the channel ends; tells the sink of a break.
  virtual void loop(cmd_endpoint_t* ep) = 0;
  // Makes the loop leave at its next wait; never blocks. Any thread.
  virtual void request_exit() = 0;
  // False when nothing could make a loop on a foreign thread leave, so run_exit must not wait.
  virtual bool can_stop_foreign_loop() const { return true; }

  void connection_broken(cmd_endpoint_t* ep);
  // Tells the sink of a header whose size is refused; the caller then ends the connection.
  void frame_refused(const cmd_hdr_t& hdr, cmd_endpoint_t* ep);
  // The bound a constructor argument gives: within 12 .. cmd_frame_size_max.
  static uint32_t frame_bound(uint32_t frame_size_max);
  void dispatch(const cmd_hdr_t* cmd, cmd_endpoint_t* ep);
  // Takes the waiter of `ticket` out of the map, or null. The reader must then finish it on every
  // path, with the reply in its buffer or cancelled.
  ret_cx_t* claim_waiter(uint32_t ticket);
  static void finish_waiter(ret_cx_t* w, bool done);
  // The reader loop with its life cycle; `ep` is handed to the sink only.
  void run(cmd_endpoint_t* ep);

 private:
  void cancel_waiters();
};

}  // namespace ipc
