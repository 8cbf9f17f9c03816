/*
 * Opens a listening socket at a path and hands out accepted clients as owned connections. The
 * shared server object carries the descriptor and a flag that tells whether the socket file is
 * still its to delete. Creation fills the object step by step, so an exception at any stage lets
 * its destructor undo just what was done.
 */
#include "shared/ipc/unix_domain_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/ipc/exception.h"
#include "shared/lgr.h"

namespace ipc {

namespace {
constexpr int listen_backlog = 8;

std::string errno_text() { return std::to_string(errno); }
}  // namespace

udsrv_cx_t::~udsrv_cx_t() {
  if (fd != -1) ::close(fd);
  // The flag starts out true, so a creation that fails before its bind does not delete a file that
  // belongs to another server.
  if (!path_removed) ::unlink(path.c_str());
}

udsrv_ptr_t udsrv_create(const std::string& name) {
  auto srv = std::make_shared<udsrv_cx_t>();
  srv->path = ud_path_folder + name;
  if (srv->path.size() >= ud_path_size_max)
    throw exception_e("udsrv_create - socket name " + srv->path + " is too long");
  if (!ud_name_valid(name)) throw exception_e("udsrv_create - socket name " + srv->path + " is not valid");

  srv->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (srv->fd == -1) throw exception_e("udsrv_create unable to create unix domain socket, errno: " + errno_text());

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, srv->path.c_str(), srv->path.size() + 1);
  auto bind_path = [&] { return ::bind(srv->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)); };
  if (bind_path() == -1) {
    const int bind_errno = errno;
    // Only a socket file of this user, left behind by a process that ended without cleaning up,
    // is taken over. Anything else at the path (another user's socket, a file, a directory, a
    // FIFO, a symbolic link) belongs to someone else: the name is taken.
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link is not mistaken for the socket it points
    // to.
    const bool own_socket = bind_errno == EADDRINUSE && ::lstat(srv->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
                            st.st_uid == ::geteuid();
    // The steps stop at the first failure, so the errno reported below comes from the unlink or
    // the second bind.
    const bool retried = own_socket && ::unlink(srv->path.c_str()) == 0 && bind_path() == 0;
    if (!retried)
      throw exception_e("udsrv_create - cannot bind to address: " + srv->path + " errno: " +
                        std::to_string(own_socket ? errno : bind_errno) + (bind_errno == EADDRINUSE ? " (taken)" : ""));
  }
  // Set before listen, so that a failing listen also removes the file just bound.
  srv->path_removed = false;

  if (::listen(srv->fd, listen_backlog) == -1)
    throw exception_e("udsrv_create - cannot listen address: " + srv->path + " errno: " + errno_text());
  return srv;
}

udcon_ptr_t udsrv_accept(const udsrv_ptr_t& server, bool unlink_after) {
  if (!server) return {};
  int fd;
  do {
    fd = ::accept4(server->fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) {
    lgr_err(lgr_area_rpc, "udsrv_accept - accept failed with errno: %s", std::strerror(errno));
    return {};
  }
  // Deleting the file keeps new clients from finding the server but leaves the accepted connection
  // and the listening descriptor working.
  if (unlink_after && !server->path_removed) {
    ::unlink(server->path.c_str());
    server->path_removed = true;
  }
  return std::make_shared<udcon_t>(fd);
}

int udsrv_bound_socket(const udsrv_ptr_t& server) { return server ? server->fd : -1; }

int udsrv_chmod(const udsrv_ptr_t& server, uint16_t mode) {
  if (!server) return -1;
  // Works through the path, not the descriptor, so it has to come before the socket file is
  // removed.
  return ::chmod(server->path.c_str(), mode);
}

}  // namespace ipc
