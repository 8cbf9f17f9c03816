#pragma once
// A listening UNIX-domain stream socket at "/tmp/" + name. The plug-in listens for each started
// feeder device; the driver for plug-in connections. Names are single path components.

#include <cstdint>
#include <memory>
#include <string>

#include "shared/ipc/unix_domain_connection.h"

namespace ipc {

struct udsrv_cx_t {
  std::string path;           // "/tmp/" + name
  int fd = -1;                // the listening socket, -1 until it exists
  bool path_removed = true;   // false from a successful bind until the path is deleted
  udsrv_cx_t() = default;
  udsrv_cx_t(const udsrv_cx_t&) = delete;
  udsrv_cx_t& operator=(const udsrv_cx_t&) = delete;
  // Closes the socket and deletes the socket file unless it was removed already.
  ~udsrv_cx_t();
};
using udsrv_ptr_t = std::shared_ptr<udsrv_cx_t>;

// Creates, binds (deleting a socket file of this user left behind and binding once more; any
// other thing at the path makes the name taken) and listens
// (backlog 8). Throws ipc::exception_e on every failure, a name that is too long or not valid
// (ud_name_valid) included.
udsrv_ptr_t udsrv_create(const std::string& name);

// Blocks until a client connects. Empty on failure (logged). With `unlink_after`, the socket file
// is deleted after this first accepted client.
udcon_ptr_t udsrv_accept(const udsrv_ptr_t& server, bool unlink_after);

// The listening descriptor, to wait for readability before accepting.
int udsrv_bound_socket(const udsrv_ptr_t& server);

// chmod of the socket path; its result, -1 for an empty server.
int udsrv_chmod(const udsrv_ptr_t& server, uint16_t mode);

}  // namespace ipc
