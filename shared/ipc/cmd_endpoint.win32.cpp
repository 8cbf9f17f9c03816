// The Windows form of ipc::cmd_endpoint_t over two handles opened for overlapped I/O (they may be
// one duplex pipe handle). The reader waits for its pending read together with the exit event and
// the thread's message queue, so the hidden window's tasks run on the loop's thread (the feeder's
// main thread) between commands. A read still pending when the loop leaves is cancelled and its
// completion awaited before the state that owns its OVERLAPPED can go.

#include <windows.h>

#include <cstring>
#include <memory>

#include "shared/ipc/cmd_endpoint_core.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/lgr.h"

namespace ipc {

namespace {
constexpr uint32_t hdr_size = sizeof(cmd_hdr_t);
constexpr uint32_t area = lgr_area_rpc;

// After read_broken the sink has already been told; read_exit is a requested stop, which the sink
// does not hear of as a broken channel.
enum read_result_e { read_ok = 0, read_exit = 1, read_broken = 2 };
}  // namespace

class cmd_endpoint_impl_t final : public cmd_endpoint_core_t {
 public:
  HANDLE rd = INVALID_HANDLE_VALUE;
  HANDLE wr = INVALID_HANDLE_VALUE;
  // Reads and writes have separate OVERLAPPEDs, each with its own event, so a send can run while a
  // read is pending on the same duplex handle and neither wait mistakes the other's completion for
  // its own.
  OVERLAPPED read_ov{};
  OVERLAPPED write_ov{};
  HANDLE exit_event = nullptr;

  // Runs when the last shared_ptr goes, which may be the one held by the reader thread. Only the
  // events are closed; rd and wr stay open.
  ~cmd_endpoint_impl_t() override {
    for (HANDLE h : {read_ov.hEvent, write_ov.hEvent, exit_event})
      if (h) ::CloseHandle(h);
  }

  // The event is manual-reset and is not reset here, so a request made before the loop waits, or
  // made twice, still ends it.
  void request_exit() override {
    if (exit_event) ::SetEvent(exit_event);
  }
  // Without the event a loop on a foreign thread cannot be woken, so run_exit returns instead of
  // waiting for it.
  bool can_stop_foreign_loop() const override { return exit_event != nullptr; }

  static void pump_messages() {
    MSG msg;
    // The queue is emptied completely, because the wait wakes for new input only and a message
    // left behind could lie there until the next one arrives.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  // Reads exactly count bytes. The sink hears of a broken channel here.
  int read_file_or_exit(uint8_t* buf, DWORD count, cmd_endpoint_t* ep) {
    // A pipe may deliver a frame in pieces: a count of 12 that gets 5 bytes goes round again for
    // 7. The exit event is looked at only while a read is pending, so bytes that are already there
    // are taken first.
    while (count > 0) {
      DWORD got = 0;
      if (::ReadFile(rd, buf, count, &got, &read_ov)) {
        buf += got;
        count -= got;
        continue;
      }
      DWORD err = ::GetLastError();
      if (err != ERROR_IO_PENDING) {
        if (err != ERROR_BROKEN_PIPE)
          lgr_err(area, "cmd_endpoint.win32, read_file_or_exit ReadFile failed, GLE: %d", int(err));
        connection_broken(ep);
        return read_broken;
      }
      for (;;) {
        HANDLE handles[2] = {exit_event, read_ov.hEvent};
        const DWORD n = exit_event ? 2 : 1;
        // Without an exit event the array is entered at its second element, so the read event
        // comes last in both cases: index 1 of 2, or index 0 of 1. Index n then means a message.
        HANDLE* wait_on = exit_event ? handles : handles + 1;
        const DWORD r = ::MsgWaitForMultipleObjectsEx(n, wait_on, INFINITE, 0x1CFF, 0);
        // Exit stands first, so it wins when the read has completed too. The cancelled read must
        // be awaited because it may still write into buf, which can be the header on the loop's
        // stack.
        if (exit_event && r == WAIT_OBJECT_0) {
          ::CancelIoEx(rd, &read_ov);
          ::GetOverlappedResult(rd, &read_ov, &got, TRUE);
          return read_exit;
        }
        if (r == WAIT_OBJECT_0 + n - 1) {
          if (::GetOverlappedResult(rd, &read_ov, &got, FALSE)) {
            buf += got;
            count -= got;
            break;
          }
          err = ::GetLastError();
          if (err != ERROR_BROKEN_PIPE)
            lgr_err(area, "cmd_endpoint.win32, read_file_or_exit GetOverlappedResult failed, GLE: %d", int(err));
          connection_broken(ep);
          return read_broken;
        }
        if (r == WAIT_OBJECT_0 + n) {
          pump_messages();
          // Waits again on the same pending read; starting another would reuse read_ov while it is
          // in use.
          continue;
        }
        lgr_err(area, "cmd_endpoint.win32, read_file_or_exit WaitForMultipleObjects failed, GLE: %d",
                int(::GetLastError()));
        ::CancelIoEx(rd, &read_ov);
        ::GetOverlappedResult(rd, &read_ov, &got, TRUE);
        connection_broken(ep);
        return read_broken;
      }
    }
    return read_ok;
  }

  void loop(cmd_endpoint_t* ep) override {
    // A sink call may have destroyed the endpoint. Checking here stops the loop even when the next
    // frame is already buffered and no wait would see the exit event.
    while (!released.load(std::memory_order_acquire)) {
      cmd_hdr_t hdr;
      if (read_file_or_exit(reinterpret_cast<uint8_t*>(&hdr), hdr_size, ep) != read_ok) return;
      // Below a header or above the largest frame: the stream is out of step, the loop ends.
      if (hdr.size < hdr_size || hdr.size > frame_size_max) {
        lgr_err(area,
                "cmd_endpoint_t::run, gotten wrong length of a command with size: %u, opcode: %d, flags: %x, "
                "ticket_id: %u",
                hdr.size, int(hdr.opcode), unsigned(hdr.flags), hdr.ticket_id);
        frame_refused(hdr, ep);
        return;
      }
      // The claimed waiter is out of the map, so cancel_waiters no longer reaches it: each way out
      // below has to finish it, or its send_r would block for good.
      ret_cx_t* w = claim_waiter(hdr.ticket_id);
      try {
        std::vector<uint8_t>& buf = w ? w->buf : default_buf;
        buf.resize(hdr.size);
        std::memcpy(buf.data(), &hdr, hdr_size);
        if (hdr.opcode != cmd_samples)
          lgr_dbg(area, "cmd_endpoint_t::run, this: %p, hdr.size: %d, sizeof(hdr): %d", static_cast<void*>(ep),
                  int(hdr.size), int(hdr_size));
        // The body goes straight into the waiter's own buffer, so the reply is not copied. On
        // failure the waiter is cancelled and send_r returns null.
        if (hdr.size > hdr_size && read_file_or_exit(buf.data() + hdr_size, hdr.size - hdr_size, ep) != read_ok) {
          if (w) finish_waiter(w, false);
          return;
        }
        if (hdr.opcode != cmd_samples)
          lgr_dbg(area, "cmd_endpoint_t::run, this: %p, cmd: 0x%x, flags: 0x%x, ticket_id: %u, waiter: %p",
                  static_cast<void*>(ep), unsigned(hdr.opcode), unsigned(hdr.flags), hdr.ticket_id,
                  static_cast<void*>(w));
      } catch (...) {
        // Reached when resize cannot allocate, for example. run logs the rethrown exception and
        // cancels the remaining waiters.
        if (w) finish_waiter(w, false);
        throw;
      }
      // Once finished, the waiter may be reused or gone with its thread, so it is not touched
      // again. Other frames lie in default_buf, which the next one overwrites.
      if (w)
        finish_waiter(w, true);
      else
        dispatch(reinterpret_cast<const cmd_hdr_t*>(default_buf.data()), ep);
    }
  }
};

cmd_endpoint_t::cmd_endpoint_t(native_handle_t rd_fd, native_handle_t wr_fd, cmd_endpoint_sink_it* sink,
                               uint32_t frame_size_max) {
  auto impl = std::make_shared<cmd_endpoint_impl_t>();
  impl->rd = rd_fd;
  impl->wr = wr_fd;
  impl->sink = sink;
  impl->frame_size_max = cmd_endpoint_core_t::frame_bound(frame_size_max);
  impl->read_ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl->write_ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl->exit_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!impl->exit_event) lgr_err(area, "cmd_endpoint_t, CreateEventW failed, GLE: %d", int(::GetLastError()));
  m_impl = std::move(impl);
}

void cmd_endpoint_t::send(const cmd_hdr_t* cmd) {
  auto& s = static_cast<cmd_endpoint_impl_t&>(*m_impl);
  const uint32_t size = cmd->size;
  if (size < hdr_size || size > cmd_frame_size_max)
    throw endpoint_exception_e("cmd_endpoint_t::send - wrong frame size: " + std::to_string(size));
  DWORD written = 0;
  bool ok = true;
  {
    // The lock covers the wait for completion as well, since all senders share write_ov and frames
    // must not mix.
    std::lock_guard lk(s.send_mutex);
    if (!::WriteFile(s.wr, cmd, size, &written, &s.write_ov)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_IO_PENDING) {
        // Blocks until the write is complete, because the caller may free cmd as soon as send
        // returns.
        if (!::GetOverlappedResult(s.wr, &s.write_ov, &written, TRUE)) {
          lgr_err(area, "cmd_endpoint_t::send - GetOverlappedResult failed, GLE: %d", int(::GetLastError()));
          ok = false;
        }
      } else {
        lgr_err(area, "cmd_endpoint_t::send - WriteFile failed, GLE: %d", int(err));
        ok = false;
      }
    }
  }
  // A short write counts as a failure too, since the peer would take the next frame's bytes for
  // the rest of this one.
  if (!ok || written != size)
    throw endpoint_exception_e("cmd_endpoint_t::send - cannot write the frame, written: " + std::to_string(written));
}

}  // namespace ipc
