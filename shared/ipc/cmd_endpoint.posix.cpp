// The POSIX form of ipc::cmd_endpoint_t: the reader waits in poll() on the exit pipe and the read
// descriptor, then reads and dispatches one frame per wake-up, so an exit request is seen between
// any two frames. The end of the stream is found by the read that returns 0, after every frame
// that arrived before it has been dispatched.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "shared/io/fd_utils.h"
#include "shared/ipc/cmd_endpoint.h"
#include "shared/lgr.h"
#include "shared/threading_utils.h"

namespace ipc {

namespace {
// The waiter of the calling thread's synchronous request, created by its first send_r.
thread_local ret_cx_t g_cmd_buf;

constexpr uint32_t hdr_size = sizeof(cmd_hdr_t);

enum class loop_state_e { idle, running, finished };
}  // namespace

class cmd_endpoint_impl_t {
 public:
  cmd_endpoint_sink_it* sink = nullptr;
  int rd_fd = -1;
  int wr_fd = -1;
  int exit_rd = -1;
  int exit_wr = -1;
  std::thread thread;
  std::string thread_name;

  loop_state_e state = loop_state_e::idle;
  std::mutex finished_mutex;
  std::condition_variable finished_cv;

  std::vector<uint8_t> default_buf;

  std::unordered_map<uint32_t, ret_cx_t*> waiters;
  bool waiters_closed = false;  // the loop has ended: nobody would complete a new waiter
  std::mutex waiters_mutex;

  std::mutex send_mutex;

  // Set when the endpoint was destroyed on its own reader thread (from inside a sink call): the
  // thread then owns this state, leaves at its next wait and calls the sink no more.
  std::atomic<bool> released{false};

  cmd_endpoint_impl_t() { waiters.max_load_factor(1.0f); }
  ~cmd_endpoint_impl_t() {
    if (exit_rd != -1) ::close(exit_rd);
    if (exit_wr != -1) ::close(exit_wr);
  }

  void connection_broken(cmd_endpoint_t* ep) {
    if (released.load(std::memory_order_acquire)) return;
    try {
      sink->on_cmd_connection_broken(ep);
    } catch (const std::exception& e) {
      lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run, on_cmd_connection_broken threw: %s", e.what());
    } catch (...) {
      lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run, on_cmd_connection_broken threw");
    }
  }

  void dispatch(const cmd_hdr_t* cmd, cmd_endpoint_t* ep) {
    auto log = [cmd](const char* what) {
      lgr_err(lgr_area_rpc | lgr_area_exception,
              "cmd_endpoint_t::run, on_cmd threw on cmd: 0x%x, flags: 0x%x, ticket_id: %u: %s", cmd->opcode, cmd->flags,
              cmd->ticket_id, what);
    };
    if (released.load(std::memory_order_acquire)) return;
    // The frame was read whole, so the stream is still in step: a failing handler costs one frame.
    try {
      sink->on_cmd(cmd, ep);
    } catch (const std::exception& e) {
      log(e.what());
    } catch (...) {
      log("unknown exception");
    }
  }

  static void finish_waiter(ret_cx_t* w, bool done) {
    // Notified under its mutex: once released, the waiting thread may return and end, and its
    // thread-local waiter with it.
    std::lock_guard lk(w->mutex);
    (done ? w->done : w->cancelled) = true;
    w->cv.notify_all();
  }

  // Reads one frame and hands it on. False when the connection is broken (the sink was told).
  bool read_and_dispatch(cmd_endpoint_t* ep) {
    cmd_hdr_t hdr;
    if (shared::fd_read_all(rd_fd, &hdr, hdr_size) != static_cast<int>(hdr_size)) {
      connection_broken(ep);
      return false;
    }
    if (static_cast<int32_t>(hdr.size) < static_cast<int32_t>(hdr_size)) {
      lgr_err(lgr_area_rpc | lgr_area_posix,
              "cmd_endpoint.posix, read_and_dispatch_command - wrong command (size < 0), closing connection");
      connection_broken(ep);
      return false;
    }
    if (hdr.size > cmd_frame_size_max) {
      lgr_err(lgr_area_rpc | lgr_area_posix,
              "cmd_endpoint.posix, read_and_dispatch_command - wrong command (size: %u above %u), closing connection",
              hdr.size, cmd_frame_size_max);
      connection_broken(ep);
      return false;
    }

    ret_cx_t* w = nullptr;
    {
      std::lock_guard lk(waiters_mutex);
      auto it = waiters.find(hdr.ticket_id);
      if (it != waiters.end()) {
        w = it->second;
        waiters.erase(it);
      }
    }
    // The waiter is out of the map from here: it must be completed or cancelled on every path.
    try {
      std::vector<uint8_t>& buf = w ? w->buf : default_buf;
      buf.resize(hdr.size);
      const int body = static_cast<int>(hdr.size - hdr_size);
      if (body > 0 && shared::fd_read_all(rd_fd, buf.data() + hdr_size, body) != body) {
        if (w) finish_waiter(w, false);
        connection_broken(ep);
        return false;
      }
      std::memcpy(buf.data(), &hdr, hdr_size);
      if (w) {
        finish_waiter(w, true);
        return true;
      }
    } catch (...) {
      if (w) finish_waiter(w, false);
      throw;
    }
    dispatch(reinterpret_cast<const cmd_hdr_t*>(default_buf.data()), ep);
    return true;
  }

  void loop(cmd_endpoint_t* ep) {
    pollfd fds[2] = {{exit_rd, POLLIN, 0}, {rd_fd, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        lgr_err(lgr_area_rpc | lgr_area_posix, "cmd_endpoint.posix, run - poll failed, errno: %d", errno);
        connection_broken(ep);
        return;
      }
      // The exit byte is never drained: once requested, every later wait ends the loop too.
      if (fds[0].revents != 0) return;
      const short re = fds[1].revents;
      if (re & POLLNVAL) {
        lgr_err(lgr_area_rpc | lgr_area_posix, "cmd_endpoint.posix, run - read descriptor %d is not open", rd_fd);
        connection_broken(ep);
        return;
      }
      // POLLHUP/POLLERR may come with data still buffered: read on until the read reports the end.
      if ((re & (POLLIN | POLLHUP | POLLERR)) && !read_and_dispatch(ep)) return;
    }
  }

  // The reader loop; `ep` is handed to the sink only, never dereferenced here.
  void run(cmd_endpoint_t* ep) {
    {
      std::lock_guard lk(finished_mutex);
      state = loop_state_e::running;
    }
    {
      std::lock_guard lk(waiters_mutex);
      waiters_closed = false;
    }
    try {
      loop(ep);
    } catch (const std::exception& e) {
      lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run, reader loop ends on exception: %s", e.what());
    } catch (...) {
      lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run, reader loop ends on exception");
    }
    cancel_waiters();
    std::lock_guard lk(finished_mutex);
    state = loop_state_e::finished;
    finished_cv.notify_all();
  }

  void cancel_waiters() {
    std::string tickets;
    {
      std::lock_guard lk(waiters_mutex);
      waiters_closed = true;
      for (auto& [ticket, w] : waiters) {
        tickets += std::to_string(ticket);
        tickets += ' ';
        finish_waiter(w, false);
      }
      waiters.clear();
    }
    if (!tickets.empty()) {
      tickets.pop_back();
      lgr_err(lgr_area_rpc, "cmd_endpoint_t::run, cancelling synchronous command waiters with ticket_ids: %s",
              tickets.c_str());
    }
  }
};

cmd_endpoint_t::cmd_endpoint_t(native_handle_t rd_fd, native_handle_t wr_fd, cmd_endpoint_sink_it* sink)
    : m_impl(std::make_shared<cmd_endpoint_impl_t>()) {
  m_impl->sink = sink;
  m_impl->rd_fd = rd_fd;
  m_impl->wr_fd = wr_fd;
  int p[2];
  // Non-blocking: an exit request never waits, however often it is repeated.
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == -1)
    throw endpoint_exception_e("cmd_endpoint_t::cmd_endpoint_t cannot create exit pipe, errno: " +
                               std::to_string(errno));
  m_impl->exit_rd = p[0];
  m_impl->exit_wr = p[1];
}

cmd_endpoint_t::~cmd_endpoint_t() {
  cmd_endpoint_impl_t& s = *m_impl;
  if (s.thread.joinable() && s.thread.get_id() == std::this_thread::get_id()) {
    // Destroyed on its own reader, inside a sink call: the thread keeps the state alive, leaves at
    // its next wait, and neither calls the sink nor touches this object again.
    s.released.store(true, std::memory_order_release);
    run_exit_request();
    s.thread.detach();
    return;
  }
  try {
    run_exit();
  } catch (const std::exception& e) {
    lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::~cmd_endpoint_t, %s", e.what());
  }
}

void cmd_endpoint_t::send(const cmd_hdr_t* cmd) {
  const uint32_t size = cmd->size;
  if (size < hdr_size || size > cmd_frame_size_max)
    throw endpoint_exception_e("cmd_endpoint_t::send - wrong frame size: " + std::to_string(size));
  int ret;
  {
    std::lock_guard lk(m_impl->send_mutex);
    ret = shared::fd_write_all(m_impl->wr_fd, cmd, static_cast<int>(size));
  }
  if (ret != static_cast<int>(size))
    throw endpoint_exception_e("cmd_endpoint_t::send - cannot send to pipe, ret code: " + std::to_string(ret));
}

const cmd_hdr_t* cmd_endpoint_t::send_r(const cmd_hdr_t* cmd) { return send_r(cmd, std::chrono::nanoseconds::max()); }

const cmd_hdr_t* cmd_endpoint_t::send_r(const cmd_hdr_t* cmd, std::chrono::nanoseconds limit) {
  cmd_endpoint_impl_t& s = *m_impl;
  ret_cx_t& w = g_cmd_buf;
  {
    std::lock_guard lk(w.mutex);
    w.done = false;
    w.cancelled = false;
  }
  const uint32_t ticket = cmd->ticket_id;
  {
    std::lock_guard lk(s.waiters_mutex);
    if (s.waiters_closed) return nullptr;
    s.waiters[ticket] = &w;  // before the frame leaves, so that an immediate reply finds it
  }
  auto wait = [&w] {
    std::unique_lock lk(w.mutex);
    w.cv.wait(lk, [&w] { return w.done || w.cancelled; });
    return w.done;
  };
  // Takes the waiter back when the reader has not claimed it; false when the reader owns it.
  auto withdraw = [&] {
    std::lock_guard lk(s.waiters_mutex);
    auto it = s.waiters.find(ticket);
    if (it == s.waiters.end() || it->second != &w) return false;
    s.waiters.erase(it);
    return true;
  };
  try {
    send(cmd);
  } catch (...) {
    // The reader already owns the waiter: let it finish with the buffer before the caller reuses it.
    if (!withdraw()) wait();
    throw;
  }
  if (limit == std::chrono::nanoseconds::max()) return wait() ? reinterpret_cast<const cmd_hdr_t*>(w.buf.data()) : nullptr;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lk(w.mutex);
    if (w.cv.wait_until(lk, deadline, [&w] { return w.done || w.cancelled; }))
      return w.done ? reinterpret_cast<const cmd_hdr_t*>(w.buf.data()) : nullptr;
  }
  if (withdraw()) return nullptr;  // timed out; a late reply goes to the sink
  return wait() ? reinterpret_cast<const cmd_hdr_t*>(w.buf.data()) : nullptr;
}

void cmd_endpoint_t::run() { m_impl->run(this); }

void cmd_endpoint_t::run_on_thread(const std::string& thread_name) {
  m_impl->thread_name = thread_name;
  // The thread keeps the state alive: a reader left behind by a misused destructor still ends cleanly.
  m_impl->thread = std::thread([ep = this, impl = m_impl] {
    auto guarded = [](const char* what, auto&& fn) {
      try {
        fn();
      } catch (const std::exception& e) {
        lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run_on_thread, %s threw: %s", what, e.what());
      } catch (...) {
        lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run_on_thread, %s threw", what);
      }
    };
    guarded("set_thread_name", [&] {
      if (!impl->thread_name.empty()) shared::set_thread_name(impl->thread_name);
      impl->thread_name.clear();
    });
    guarded("on_cmd_thread_started", [&] { impl->sink->on_cmd_thread_started(); });
    impl->run(ep);
    if (!impl->released.load(std::memory_order_acquire))
      guarded("on_cmd_thread_will_end", [&] { impl->sink->on_cmd_thread_will_end(); });
  });
}

void cmd_endpoint_t::run_exit_request() {
  const uint8_t byte = 1;
  ssize_t ret;
  do {
    ret = ::write(m_impl->exit_wr, &byte, 1);
  } while (ret < 0 && errno == EINTR);
  // EAGAIN: the pipe is full of earlier requests, which is as good.
}

void cmd_endpoint_t::run_exit() {
  cmd_endpoint_impl_t& s = *m_impl;
  run_exit_request();
  if (s.thread.joinable()) {
    if (s.thread.get_id() == std::this_thread::get_id())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                              "cmd_endpoint_t::run_exit on the reader thread");
    s.thread.join();
    return;
  }
  // A loop on a foreign thread: wait for it, unless it never ran or is over already.
  std::unique_lock lk(s.finished_mutex);
  s.finished_cv.wait(lk, [&s] { return s.state != loop_state_e::running; });
}

}  // namespace ipc
