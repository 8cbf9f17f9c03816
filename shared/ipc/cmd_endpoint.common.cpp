// What both forms of ipc::cmd_endpoint_t share: the sink calls, the synchronous waiters, the
// reader thread and the way the loop is stopped.

#include <algorithm>
#include <system_error>

#include "shared/ipc/cmd_endpoint_core.h"
#include "shared/lgr.h"
#include "shared/threading_utils.h"

namespace ipc {

namespace {
// The waiter of the calling thread's synchronous request, created by its first send_r.
thread_local ret_cx_t g_cmd_buf;

const cmd_hdr_t* reply_of(const ret_cx_t& w) { return reinterpret_cast<const cmd_hdr_t*>(w.buf.data()); }
}  // namespace

void cmd_endpoint_core_t::connection_broken(cmd_endpoint_t* ep) {
  if (released.load(std::memory_order_acquire)) return;
  try {
    sink->on_cmd_connection_broken(ep);
  } catch (const std::exception& e) {
    lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run, on_cmd_connection_broken threw: %s", e.what());
  } catch (...) {
    lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run, on_cmd_connection_broken threw");
  }
}

void cmd_endpoint_core_t::frame_refused(const cmd_hdr_t& hdr, cmd_endpoint_t* ep) {
  if (released.load(std::memory_order_acquire)) return;
  try {
    sink->on_cmd_frame_refused(&hdr, frame_size_max, ep);
  } catch (const std::exception& e) {
    lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run, on_cmd_frame_refused threw: %s", e.what());
  } catch (...) {
    lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run, on_cmd_frame_refused threw");
  }
}

uint32_t cmd_endpoint_core_t::frame_bound(uint32_t frame_size_max) {
  return std::clamp<uint32_t>(frame_size_max, sizeof(cmd_hdr_t), cmd_frame_size_max);
}

void cmd_endpoint_core_t::dispatch(const cmd_hdr_t* cmd, cmd_endpoint_t* ep) {
  auto log = [cmd](const char* what) {
    lgr_err(lgr_area_rpc | lgr_area_exception,
            "cmd_endpoint_t::run, on_cmd threw on cmd: 0x%x, flags: 0x%x, ticket_id: %u: %s", unsigned(cmd->opcode),
            unsigned(cmd->flags), cmd->ticket_id, what);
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

ret_cx_t* cmd_endpoint_core_t::claim_waiter(uint32_t ticket) {
  std::lock_guard lk(waiters_mutex);
  auto it = waiters.find(ticket);
  if (it == waiters.end()) return nullptr;
  ret_cx_t* w = it->second;
  waiters.erase(it);
  return w;
}

void cmd_endpoint_core_t::finish_waiter(ret_cx_t* w, bool done) {
  // Notified under its mutex: once released, the waiting thread may return and end, and its
  // thread-local waiter with it.
  std::lock_guard lk(w->mutex);
  (done ? w->done : w->cancelled) = true;
  w->cv.notify_all();
}

void cmd_endpoint_core_t::run(cmd_endpoint_t* ep) {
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
    lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run, reader loop ends on exception: %s", e.what());
  } catch (...) {
    lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::run, reader loop ends on exception");
  }
  cancel_waiters();
  std::lock_guard lk(finished_mutex);
  state = loop_state_e::finished;
  finished_cv.notify_all();
}

void cmd_endpoint_core_t::cancel_waiters() {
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
  lgr_err(lgr_area_rpc, "cmd_endpoint_t::run, cancelling synchronous command waiters with ticket_ids: %s", text.c_str());
}

cmd_endpoint_t::~cmd_endpoint_t() {
  cmd_endpoint_core_t& s = *m_impl;
  if (s.thread.joinable() && s.thread.get_id() == std::this_thread::get_id()) {
    // Destroyed on its own reader, inside a sink call: the thread keeps the state alive, leaves at
    // its next wait, and neither calls the sink nor touches this object again.
    s.released.store(true, std::memory_order_release);
    s.request_exit();
    s.thread.detach();
    return;
  }
  try {
    run_exit();
  } catch (const std::exception& e) {
    lgr_err(lgr_area_rpc | lgr_area_exception, "cmd_endpoint_t::~cmd_endpoint_t, %s", e.what());
  }
}

const cmd_hdr_t* cmd_endpoint_t::send_r(const cmd_hdr_t* cmd) { return send_r(cmd, std::chrono::nanoseconds::max()); }

const cmd_hdr_t* cmd_endpoint_t::send_r(const cmd_hdr_t* cmd, std::chrono::nanoseconds limit) {
  cmd_endpoint_core_t& s = *m_impl;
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
      lgr_err(lgr_area_rpc, "cmd_endpoint_t::send_r - called on the reader thread, ticket_id: %u", ticket);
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
    // The reader already owns the waiter: let it finish with the buffer before the caller reuses it.
    if (!withdraw()) wait();
    throw;
  }
  if (limit == std::chrono::nanoseconds::max()) return wait() ? reply_of(w) : nullptr;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lk(w.mutex);
    if (w.cv.wait_until(lk, deadline, [&w] { return w.done || w.cancelled; })) return w.done ? reply_of(w) : nullptr;
  }
  if (withdraw()) return nullptr;  // timed out; a late reply goes to the sink
  return wait() ? reply_of(w) : nullptr;
}

void cmd_endpoint_t::run() { m_impl->run(this); }

void cmd_endpoint_t::run_on_thread(const std::string& thread_name) {
  m_impl->thread_name = thread_name;
  // The thread keeps the state alive: a reader left behind by a release on itself still ends cleanly.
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

void cmd_endpoint_t::run_exit_request() { m_impl->request_exit(); }

void cmd_endpoint_t::run_exit() {
  cmd_endpoint_core_t& s = *m_impl;
  s.request_exit();
  if (s.thread.joinable()) {
    if (s.thread.get_id() == std::this_thread::get_id())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                              "cmd_endpoint_t::run_exit on the reader thread");
    s.thread.join();
    return;
  }
  if (!s.can_stop_foreign_loop()) return;
  // A loop on a foreign thread: wait for it, unless it never ran or is over already.
  std::unique_lock lk(s.finished_mutex);
  s.finished_cv.wait(lk, [&s] { return s.state != loop_state_e::running; });
}

}  // namespace ipc
