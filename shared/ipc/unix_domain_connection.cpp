/*
 * Connects a client socket under the fixed folder and ties its descriptor to a shared owner, whose
 * last release ends the traffic and closes it.
 */
#include "shared/ipc/unix_domain_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/ipc/exception.h"
#include "shared/lgr.h"

namespace ipc {

static_assert(sizeof(sockaddr_un::sun_path) >= ud_path_size_max, "the portable path limit must fit");

udcon_t::~udcon_t() {
  if (fd != -1) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    fd = -1;
  }
}

native_handle_t udcon_fd(const udcon_ptr_t& con) { return con ? con->fd : native_handle_invalid; }

void udcon_shutdown(const udcon_ptr_t& con) {
  // The descriptor stays open, so its number cannot be reused while another thread is still
  // blocked on it.
  if (con && con->fd != -1) ::shutdown(con->fd, SHUT_RDWR);
}

bool ud_name_valid(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

udcon_ptr_t udcln_connect(const std::string& name) {
  std::string path = ud_path_folder + name;
  if (path.size() >= ud_path_size_max) throw exception_e("udcln_connect - path too long: " + path);
  if (!ud_name_valid(name)) throw exception_e("udcln_connect - not a socket name: " + path);

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1)
    throw exception_e("udcln_connect cannot create unix domain socket, errno: " + std::to_string(errno));
  // From here the owner closes the descriptor on every way out, the failed connect included.
  auto con = std::make_shared<udcon_t>(fd);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The length test bounds this copy: 103 characters plus the NUL make 104 bytes, which leaves 98
  // for the name after the five of the folder.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == -1) {
    // Saved first, because the logging call may change errno.
    int err = errno;
    lgr_err(lgr_area_rpc, "udcln_connect - cannot connect to socket: %s, socket_fd: %d, errno: %s", path.c_str(), fd,
            std::strerror(err));
    return {};
  }
  return con;
}

}  // namespace ipc
