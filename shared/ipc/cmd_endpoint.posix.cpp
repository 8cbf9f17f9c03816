// The POSIX form of ipc::cmd_endpoint_t: the reader waits in poll() on the exit pipe and the read
// descriptor, then reads and dispatches one frame per wake-up, so an exit request is seen between
// any two frames. The end of the stream is found by the read that returns 0, after every frame
// that arrived before it has been dispatched.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "shared/io/fd_utils.h"
#include "shared/ipc/cmd_endpoint_core.h"
#include "shared/lgr.h"

namespace ipc {

namespace {
constexpr uint32_t hdr_size = sizeof(cmd_hdr_t);
}  // namespace

class cmd_endpoint_impl_t final : public cmd_endpoint_core_t {
 public:
  int rd_fd = -1;
  int wr_fd = -1;
  int exit_rd = -1;
  int exit_wr = -1;

  ~cmd_endpoint_impl_t() override {
    if (exit_rd != -1) ::close(exit_rd);
    if (exit_wr != -1) ::close(exit_wr);
  }

  void request_exit() override {
    const uint8_t byte = 1;
    ssize_t ret;
    do {
      ret = ::write(exit_wr, &byte, 1);
    } while (ret < 0 && errno == EINTR);
    // EAGAIN: the pipe is full of earlier requests, which is as good.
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
      frame_refused(hdr, ep);
      connection_broken(ep);
      return false;
    }
    if (hdr.size > frame_size_max) {
      lgr_err(lgr_area_rpc | lgr_area_posix,
              "cmd_endpoint.posix, read_and_dispatch_command - wrong command (size: %u above %u), closing connection",
              hdr.size, frame_size_max);
      frame_refused(hdr, ep);
      connection_broken(ep);
      return false;
    }

    ret_cx_t* w = claim_waiter(hdr.ticket_id);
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

  void loop(cmd_endpoint_t* ep) override {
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
};

cmd_endpoint_t::cmd_endpoint_t(native_handle_t rd_fd, native_handle_t wr_fd, cmd_endpoint_sink_it* sink,
                               uint32_t frame_size_max) {
  auto impl = std::make_shared<cmd_endpoint_impl_t>();
  impl->sink = sink;
  impl->frame_size_max = cmd_endpoint_core_t::frame_bound(frame_size_max);
  impl->rd_fd = rd_fd;
  impl->wr_fd = wr_fd;
  int p[2];
  // Non-blocking: an exit request never waits, however often it is repeated.
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == -1)
    throw endpoint_exception_e("cmd_endpoint_t::cmd_endpoint_t cannot create exit pipe, errno: " +
                               std::to_string(errno));
  impl->exit_rd = p[0];
  impl->exit_wr = p[1];
  m_impl = std::move(impl);
}

void cmd_endpoint_t::send(const cmd_hdr_t* cmd) {
  auto& s = static_cast<cmd_endpoint_impl_t&>(*m_impl);
  const uint32_t size = cmd->size;
  if (size < hdr_size || size > cmd_frame_size_max)
    throw endpoint_exception_e("cmd_endpoint_t::send - wrong frame size: " + std::to_string(size));
  int ret;
  {
    std::lock_guard lk(s.send_mutex);
    ret = shared::fd_write_all(s.wr_fd, cmd, static_cast<int>(size));
  }
  if (ret != static_cast<int>(size))
    throw endpoint_exception_e("cmd_endpoint_t::send - cannot send to pipe, ret code: " + std::to_string(ret));
}

}  // namespace ipc
