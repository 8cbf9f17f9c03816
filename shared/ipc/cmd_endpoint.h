#pragma once
// ipc::cmd_endpoint_t: one bidirectional framed channel (frames are ipc::cmd_hdr_t + body) over a
// read descriptor and a write descriptor, which may be the same connected socket.
//
// - A reader loop (`run`, on the caller's thread, or `run_on_thread`) hands every incoming frame
//   to the sink, except a frame whose ticket a `send_r` is waiting for: that one completes the
//   request, whatever its flags.
// - Any thread may `send`; frames stay whole. Any thread may `send_r`, one request outstanding
//   per thread; its reply stays valid until the same thread's next `send_r`.
// - The descriptors belong to the caller and are never closed here; destroy the endpoint first.
// - The endpoint never writes to a peer that is gone with a signal: a broken channel is a thrown
//   ipc::endpoint_exception_e from `send`, a null reply from `send_r`, and one call of
//   `on_cmd_connection_broken` from the reader.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/ipc/cmd_hdr.h"
#include "shared/ipc/cmd_ticket_id.h"
#include "shared/ipc/exception.h"
#include "shared/ipc/native_handle.h"

namespace ipc {

class cmd_endpoint_t;

// The receiver of one endpoint. Every call runs on the endpoint's reader thread. An endpoint that
// runs its own thread (`run_on_thread`) may be destroyed from inside these calls: the reader then
// leaves at its next wait and calls its sink no more (not even on_cmd_thread_will_end).
class cmd_endpoint_sink_it {
 public:
  virtual ~cmd_endpoint_sink_it() = default;
  // A frame that no `send_r` waits for. `cmd` addresses the whole frame (header and body) and is
  // valid only during the call. An exception thrown here is logged and the loop reads on.
  virtual void on_cmd(const cmd_hdr_t* cmd, cmd_endpoint_t* ep) = 0;
  // The channel ended or broke (not called when the loop ends through `run_exit`). Once per loop.
  virtual void on_cmd_connection_broken(cmd_endpoint_t* ep) = 0;
  // A header whose size the endpoint refuses (below 12 or above its bound) arrived; nothing of the
  // frame was allocated or read past the header, and the loop ends after this call. The endpoint
  // has logged its own line; a sink whose process logs elsewhere says so there.
  virtual void on_cmd_frame_refused(const cmd_hdr_t* /*hdr*/, uint32_t /*frame_size_max*/, cmd_endpoint_t* /*ep*/) {}
  // The endpoint's own reader thread (`run_on_thread`) began / is about to end.
  virtual void on_cmd_thread_started() {}
  virtual void on_cmd_thread_will_end() {}
};

// The waiter of one synchronous request; each thread owns one (g_cmd_buf).
struct ret_cx_t {
  std::vector<uint8_t> buf;  // the reply frame, header and body
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool cancelled = false;
};

class cmd_endpoint_core_t;

class cmd_endpoint_t {
 public:
  // Throws ipc::endpoint_exception_e when the exit pipe cannot be created (POSIX; on Windows a
  // missing exit event is logged and the endpoint cannot be stopped by run_exit).
  // `frame_size_max` bounds the frames this endpoint reads (what its peer's protocol needs, at
  // most cmd_frame_size_max; below 12 counts as 12): a larger one ends the connection unread.
  cmd_endpoint_t(native_handle_t rd_fd, native_handle_t wr_fd, cmd_endpoint_sink_it* sink,
                 uint32_t frame_size_max = cmd_frame_size_max);
  // `run_exit`, then releases the exit pipe. On its own reader thread (inside a sink call) it only
  // asks the loop to leave: the thread ends by itself and the sink is not called again.
  ~cmd_endpoint_t();
  cmd_endpoint_t(const cmd_endpoint_t&) = delete;
  cmd_endpoint_t& operator=(const cmd_endpoint_t&) = delete;

  // Writes the whole frame (`cmd->size` bytes from `cmd` on). Throws ipc::endpoint_exception_e
  // when it cannot be written whole (the frame may be partly written) or its size is not a frame
  // size a reader accepts (12 .. cmd_frame_size_max). Also after the loop has finished.
  void send(const cmd_hdr_t* cmd);

  // Sends a request and blocks until the frame with the same ticket arrives. Returns the reply
  // frame, or null when the channel broke, the loop was stopped, or the loop had already ended.
  // No time-out. Throws as `send` does. On the reader thread itself, where no reply could ever be
  // read, it logs and returns null.
  const cmd_hdr_t* send_r(const cmd_hdr_t* cmd);

  // The same, waiting at most `limit` for the reply; null also when the limit passed (a reply that
  // comes later has no waiter and goes to the sink). Once the reader has begun to read the reply
  // the call waits for that frame to be read.
  const cmd_hdr_t* send_r(const cmd_hdr_t* cmd, std::chrono::nanoseconds limit);

  // The reader loop on the calling thread; returns when the exit is requested, the stream ends,
  // a read fails or a malformed frame arrives. Throws nothing.
  void run();

  // Starts the endpoint's own reader thread (named `thread_name` when not empty) running `run`.
  // At most once per endpoint; a failed thread creation throws std::system_error.
  void run_on_thread(const std::string& thread_name);

  // Asks the loop to leave at its next wait and returns at once. Any thread, the reader included.
  void run_exit_request();

  // Asks the loop to leave and waits until it has (joins the own thread, or waits for a `run` on
  // a foreign thread). Returns at once when the loop has finished or never ran. Called on the
  // reader thread itself it throws std::system_error (resource_deadlock_would_occur).
  void run_exit();

 private:
  std::shared_ptr<cmd_endpoint_core_t> m_impl;
};

}  // namespace ipc
