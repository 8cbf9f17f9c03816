#pragma once
// The Windows form of the per-device stream server: a named pipe "\\.\pipe\" + name with a pool of
// instances made ready before the client is told the name. The server accepts exactly one client:
// the process whose id was announced (the feeder child), within 5 s, or until the server is
// destroyed. Every failure closes the instance.
#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "shared/ipc/unix_domain_connection.h"

namespace ipc {

struct udsrv_cx_t {
  std::wstring pipe_name;
  HANDLE stop_event = nullptr;
  std::deque<HANDLE> pool;  // created instances not yet handed out, oldest first
  std::mutex pool_mutex;
  uint32_t client_pid = 0;  // the only process accepted; 0 accepts any local process
  udsrv_cx_t() = default;
  udsrv_cx_t(const udsrv_cx_t&) = delete;
  udsrv_cx_t& operator=(const udsrv_cx_t&) = delete;
  // Sets the stop event (ending a waiting accept), closes the pooled instances.
  ~udsrv_cx_t();
};
using udsrv_ptr_t = std::shared_ptr<udsrv_cx_t>;

// The server with one instance ready; empty on failure (logged), a name already served included.
udsrv_ptr_t udsrv_create(const std::string& name);

// Only this process may connect (its connection is refused otherwise).
void udsrv_expect_client(const udsrv_ptr_t& server, uint32_t pid);

// Waits until a client is connected to the oldest instance and hands it over; the second argument
// has no effect here. Empty after 5 s without a client, when the server is destroyed meanwhile
// (no log line), or on a failure (logged).
udcon_ptr_t udsrv_accept(const udsrv_ptr_t& server, bool unlink_after);

// Creates instances until the pool holds count of them.
bool pipe_pool_top_up(const udsrv_ptr_t& server, size_t count);

}  // namespace ipc
