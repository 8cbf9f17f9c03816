/*
 * Serves a stream client over a named pipe with overlapped I/O. Creation prepares the stop event
 * and a first pipe instance in the pool, the caller may then announce the expected process id, and
 * accept takes the oldest instance out and waits on it. Once taken, an instance belongs to the
 * connection object, so a return without that object closes it. The stop event links destruction
 * with a waiting accept: setting it ends the wait on another thread.
 */
#include "shared/ipc/unix_domain_server.win32.h"

#include "shared/ipc/pipe_name.win32.h"
#include "shared/lgr.h"

namespace ipc {

namespace {
constexpr DWORD accept_timeout_ms = 5000;

// Owns an event handle for one scope; null stands for none, which is what a failed CreateEventW
// returns.
struct handle_t {
  HANDLE h = nullptr;
  ~handle_t() {
    if (h) ::CloseHandle(h);
  }
};
}  // namespace

udsrv_cx_t::~udsrv_cx_t() {
  // Signalled before its handle is closed: a waiting accept holds a duplicate that refers to the
  // same event, so it still sees the signal.
  if (stop_event) ::SetEvent(stop_event);
  {
    std::lock_guard lk(pool_mutex);
    for (HANDLE h : pool) ::CloseHandle(h);
    pool.clear();
  }
  if (stop_event) ::CloseHandle(stop_event);
}

bool pipe_pool_top_up(const udsrv_ptr_t& server, size_t count) {
  std::lock_guard lk(server->pool_mutex);
  while (server->pool.size() < count) {
    HANDLE h = ::CreateNamedPipeW(server->pipe_name.c_str(),
                                  PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                  PIPE_UNLIMITED_INSTANCES, 0x20000, 0x20000, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      lgr_err(lgr_area_rpc, "unix_domain_server.win32, pipe_pool_top_up - CreateNamedPipeW: %S failed, GetLastError: %d",
              server->pipe_name.c_str(), int(::GetLastError()));
      return false;
    }
    server->pool.push_back(h);
  }
  return true;
}

udsrv_ptr_t udsrv_create(const std::string& name) {
  auto server = std::make_shared<udsrv_cx_t>();
  server->pipe_name = make_pipe_name(utf8_to_wide(name));
  // Manual reset, so the event stays signalled once set and an accept that reaches its wait a
  // little later still ends.
  server->stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!server->stop_event) {
    lgr_err(lgr_area_rpc, "unix_domain_server.win32, common_init CreateEventW failed with GetLastError: %d",
            int(::GetLastError()));
    return {};
  }
  if (!pipe_pool_top_up(server, 1)) return {};
  return server;
}

void udsrv_expect_client(const udsrv_ptr_t& server, uint32_t pid) {
  if (server) server->client_pid = pid;
}

udcon_ptr_t udsrv_accept(const udsrv_ptr_t& server, bool) {
  if (!server) return {};
  HANDLE instance = nullptr;
  {
    std::lock_guard lk(server->pool_mutex);
    if (!server->pool.empty()) {
      instance = server->pool.front();
      server->pool.pop_front();
    }
  }
  if (!instance) {
    lgr_err(lgr_area_rpc, "udsrv_accept - no available pipes. multi_client: %d", 0);
    return {};
  }
  auto con = std::make_shared<udcon_t>(instance);
  // Copied before the wait, so udsrv_expect_client has to be called before the accept to have an
  // effect on it.
  const uint32_t expected_pid = server->client_pid;
  // From here the accept uses its own copy of the stop event, so the server may be destroyed on
  // another thread while it waits.
  handle_t stop;
  if (!::DuplicateHandle(::GetCurrentProcess(), server->stop_event, ::GetCurrentProcess(), &stop.h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    stop.h = nullptr;
  handle_t connect_event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  if (!connect_event.h || !stop.h) {
    lgr_err(lgr_area_rpc, "unix_domain_server.win32, common_init CreateEventW failed with GetLastError: %d",
            int(::GetLastError()));
    return {};
  }
  OVERLAPPED ov{};
  ov.hEvent = connect_event.h;
  bool connected = ::ConnectNamedPipe(instance, &ov) != 0;
  if (!connected) {
    const DWORD err = ::GetLastError();
    // The client arrived between the creation of the instance and this call; the pipe is already
    // connected and there is nothing to wait for.
    if (err == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (err == ERROR_IO_PENDING) {
      // With both signalled the lower index is reported, so a stop wins over a client that
      // connects at the same moment.
      HANDLE handles[2] = {stop.h, connect_event.h};
      const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, accept_timeout_ms);
      DWORD got = 0;
      if (r == WAIT_OBJECT_0 + 1) {
        if (::GetOverlappedResult(instance, &ov, &got, TRUE)) {
          connected = true;
        } else {
          lgr_err(lgr_area_rpc, "udsrv_accept - GetOverlappedResult failed, GLE: %d", int(::GetLastError()));
        }
      } else {
        if (r != WAIT_OBJECT_0)
          lgr_err(lgr_area_rpc, "udsrv_accept, WaitForMultipleObjects returned: %x, GetLastError: %d", unsigned(r),
                  int(::GetLastError()));
        // The connect is still pending: finish it before the OVERLAPPED and its event go.
        ::CancelIoEx(instance, &ov);
        ::GetOverlappedResult(instance, &ov, &got, TRUE);
      }
    } else {
      lgr_err(lgr_area_rpc, "udsrv_accept ConnectNamedPipe failed, GetLastError: %d", int(err));
    }
  }
  if (!connected) return {};
  // Checked only after the connect, as the pipe has no client to ask about before it.
  if (expected_pid != 0) {
    ULONG pid = 0;
    if (!::GetNamedPipeClientProcessId(instance, &pid) || pid != expected_pid) {
      lgr_err(lgr_area_rpc, "udsrv_accept - refused a client of process %lu, expected %u", pid, expected_pid);
      return {};
    }
  }
  return con;
}

}  // namespace ipc
