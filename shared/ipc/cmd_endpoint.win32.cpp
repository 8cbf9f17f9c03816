// The Windows form of ipc::cmd_endpoint_t over two handles opened for overlapped I/O (they may be
// one duplex pipe handle). The reader waits for its pending read together with the exit event and
// the thread's message queue, so the hidden window's tasks run on the loop's thread (the feeder's
// main thread) between commands. A read still pending when the loop leaves is cancelled and its
// completion awaited before the state that owns its OVERLAPPED can go.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "shared/ipc/cmd_endpoint.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/lgr.h"
#include "shared/threading_utils.h"

namespace ipc {

namespace {
thread_local ret_cx_t g_cmd_buf;

constexpr uint32_t hdr_size = sizeof(cmd_hdr_t);
constexpr uint32_t area = lgr_area_rpc;

enum class loop_state_e { idle, running, finished };
enum read_result_e { read_ok = 0, read_exit = 1, read_broken = 2 };
}  // namespace

class cmd_endpoint_impl_t {
 public:
  HANDLE rd = INVALID_HANDLE_VALUE;
  HANDLE wr = INVALID_HANDLE_VALUE;
  cmd_endpoint_sink_it* sink = nullptr;
  OVERLAPPED read_ov{};
  OVERLAPPED write_ov{};
  HANDLE exit_event = nullptr;
  std::thread thread;
  std::string thread_name;

  loop_state_e state = loop_state_e::idle;
  std::condition_variable finished_cv;
  std::mutex finished_mutex;
  std::thread::id loop_thread;  // guarded by waiters_mutex

  std::vector<uint8_t> default_buf;
  std::unordered_map<uint32_t, ret_cx_t*> waiters;
  bool waiters_closed = false;
  std::mutex waiters_mutex;
  std::mutex send_mutex;
  // The endpoint object was destroyed on this loop's own thread: the loop leaves, and neither the
  // sink nor the object is touched again.
  std::atomic<bool> released{false};

  ~cmd_endpoint_impl_t() {
    for (HANDLE h : {read_ov.hEvent, write_ov.hEvent, exit_event})
      if (h) ::CloseHandle(h);
  }

  void connection_broken(cmd_endpoint_t* ep) {
    if (released.load(std::memory_order_acquire)) return;
    try {
      sink->on_cmd_connection_broken(ep);
    } catch (const std::exception& e) {
      lgr_err(area | lgr_area_exception, "cmd_endpoint_t::run, on_cmd_connection_broken threw: %s", e.what());
    } catch (...) {
      lgr_err(area | lgr_area_exception, "cmd_endpoint_t::run, on_cmd_connection_broken threw");
    }
  }

  void dispatch(const cmd_hdr_t* cmd, cmd_endpoint_t* ep) {
    if (released.load(std::memory_order_acquire)) return;
    try {
      sink->on_cmd(cmd, ep);
    } catch (const std::exception& e) {
      lgr_err(area | lgr_area_exception, "cmd_endpoint_t::run, on_cmd threw on cmd: 0x%x, flags: 0x%x, ticket_id: %u: %s",
              cmd->opcode, cmd->flags, cmd->ticket_id, e.what());
    } catch (...) {
      lgr_err(area | lgr_area_exception, "cmd_endpoint_t::run, on_cmd threw on cmd: 0x%x, flags: 0x%x, ticket_id: %u",
              cmd->opcode, cmd->flags, cmd->ticket_id);
    }
  }

  static void finish_waiter(ret_cx_t* w, bool done) {
    std::lock_guard lk(w->mutex);
    (done ? w->done : w->cancelled) = true;
    w->cv.notify_all();
  }

  static void pump_messages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  // Reads exactly count bytes. The sink hears of a broken channel here.
  int read_file_or_exit(uint8_t* buf, DWORD count, cmd_endpoint_t* ep) {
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
        HANDLE* wait_on = exit_event ? handles : handles + 1;
        const DWORD r = ::MsgWaitForMultipleObjectsEx(n, wait_on, INFINITE, 0x1CFF, 0);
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

  void loop(cmd_endpoint_t* ep) {
    while (!released.load(std::memory_order_acquire)) {
      cmd_hdr_t hdr;
      if (read_file_or_exit(reinterpret_cast<uint8_t*>(&hdr), hdr_size, ep) != read_ok) return;
      // Below a header or above the largest frame: the stream is out of step, the loop ends.
      if (hdr.size < hdr_size || hdr.size > cmd_frame_size_max) {
        lgr_err(area,
                "cmd_endpoint_t::run, gotten wrong length of a command with size: %u, opcode: %d, flags: %x, "
                "ticket_id: %u",
                hdr.size, int(hdr.opcode), unsigned(hdr.flags), hdr.ticket_id);
        return;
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
      try {
        std::vector<uint8_t>& buf = w ? w->buf : default_buf;
        buf.resize(hdr.size);
        std::memcpy(buf.data(), &hdr, hdr_size);
        if (hdr.opcode != cmd_samples)
          lgr_dbg(area, "cmd_endpoint_t::run, this: %p, hdr.size: %d, sizeof(hdr): %d", static_cast<void*>(ep),
                  int(hdr.size), int(hdr_size));
        if (hdr.size > hdr_size && read_file_or_exit(buf.data() + hdr_size, hdr.size - hdr_size, ep) != read_ok) {
          if (w) finish_waiter(w, false);
          return;
        }
        if (hdr.opcode != cmd_samples)
          lgr_dbg(area, "cmd_endpoint_t::run, this: %p, cmd: 0x%x, flags: 0x%x, ticket_id: %u, waiter: %p",
                  static_cast<void*>(ep), unsigned(hdr.opcode), unsigned(hdr.flags), hdr.ticket_id,
                  static_cast<void*>(w));
      } catch (...) {
        if (w) finish_waiter(w, false);
        throw;
      }
      if (w)
        finish_waiter(w, true);
      else
        dispatch(reinterpret_cast<const cmd_hdr_t*>(default_buf.data()), ep);
    }
  }

  void cancel_waiters() {
    std::vector<uint32_t> tickets;
    {
      std::lock_guard lk(waiters_mutex);
      waiters_closed = true;
      loop_thread = {};
      for (auto& [ticket, w] : waiters) {
        tickets.push_back(ticket);
        finish_waiter(w, false);
      }
      waiters.clear();
    }
    if (tickets.empty()) return;
    std::sort(tickets.begin(), tickets.end());
    std::string text;
    for (uint32_t t : tickets) text += std::to_string(t) + ' ';
    text.pop_back();
    lgr_err(area, "cmd_endpoint_t::run, cancelling synchronous command waiters with ticket_ids: %s", text.c_str());
  }

  void run(cmd_endpoint_t* ep) {
    {
      std::lock_guard lk(finished_mutex);
      state = loop_state_e::running;
    }
    {
      std::lock_guard lk(waiters_mutex);
      waiters_closed = false;
      loop_thread = std::this_thread::get_id();
    }
    try {
      loop(ep);
    } catch (const std::exception& e) {
      lgr_err(area | lgr_area_exception, "cmd_endpoint_t::run, reader loop ends on exception: %s", e.what());
    } catch (...) {
      lgr_err(area | lgr_area_exception, "cmd_endpoint_t::run, reader loop ends on exception");
    }
    cancel_waiters();
    std::lock_guard lk(finished_mutex);
    state = loop_state_e::finished;
    finished_cv.notify_all();
  }
};

cmd_endpoint_t::cmd_endpoint_t(native_handle_t rd_fd, native_handle_t wr_fd, cmd_endpoint_sink_it* sink)
    : m_impl(std::make_shared<cmd_endpoint_impl_t>()) {
  m_impl->rd = rd_fd;
  m_impl->wr = wr_fd;
  m_impl->sink = sink;
  m_impl->read_ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_impl->write_ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_impl->exit_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_impl->exit_event) lgr_err(area, "cmd_endpoint_t, CreateEventW failed, GLE: %d", int(::GetLastError()));
}

cmd_endpoint_t::~cmd_endpoint_t() {
  cmd_endpoint_impl_t& s = *m_impl;
  if (s.thread.joinable() && s.thread.get_id() == std::this_thread::get_id()) {
    // Destroyed on its own reader, inside a sink call: the thread keeps the state alive and leaves.
    s.released.store(true, std::memory_order_release);
    run_exit_request();
    s.thread.detach();
    return;
  }
  try {
    run_exit();
  } catch (const std::exception& e) {
    lgr_err(area | lgr_area_exception, "cmd_endpoint_t::~cmd_endpoint_t, %s", e.what());
  }
}

void cmd_endpoint_t::send(const cmd_hdr_t* cmd) {
  cmd_endpoint_impl_t& s = *m_impl;
  const uint32_t size = cmd->size;
  if (size < hdr_size || size > cmd_frame_size_max)
    throw endpoint_exception_e("cmd_endpoint_t::send - wrong frame size: " + std::to_string(size));
  DWORD written = 0;
  bool ok = true;
  {
    std::lock_guard lk(s.send_mutex);
    if (!::WriteFile(s.wr, cmd, size, &written, &s.write_ov)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_IO_PENDING) {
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
  if (!ok || written != size)
    throw endpoint_exception_e("cmd_endpoint_t::send - cannot write the frame, written: " + std::to_string(written));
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
    // The loop's own thread would wait for a reply that only it can read.
    if (s.loop_thread == std::this_thread::get_id()) {
      lgr_err(area, "cmd_endpoint_t::send_r - called on the reader thread, ticket_id: %u", ticket);
      return nullptr;
    }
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
  // The thread keeps the state alive; it never touches this object after a release on itself.
  m_impl->thread = std::thread([ep = this, impl = m_impl] {
    auto guarded = [](const char* what, auto&& fn) {
      try {
        fn();
      } catch (const std::exception& e) {
        lgr_err(area | lgr_area_exception, "cmd_endpoint_t::run_on_thread, %s threw: %s", what, e.what());
      } catch (...) {
        lgr_err(area | lgr_area_exception, "cmd_endpoint_t::run_on_thread, %s threw", what);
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
  if (m_impl->exit_event) ::SetEvent(m_impl->exit_event);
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
  if (!s.exit_event) return;  // nothing can make a foreign loop leave
  std::unique_lock lk(s.finished_mutex);
  s.finished_cv.wait(lk, [&s] { return s.state != loop_state_e::running; });
}

}  // namespace ipc
