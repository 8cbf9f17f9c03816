#pragma once
// One connected UNIX-domain stream socket, and the client connect. Every socket is close-on-exec.

#include <cstddef>
#include <memory>
#include <string>

#include "shared/ipc/native_handle.h"

namespace ipc {

// The longest socket path plus its NUL that every platform's sockaddr_un holds: paths of this
// many characters or more are refused before a socket exists.
inline constexpr std::size_t ud_path_size_max = 104;

// Owns one connected socket (a pipe handle on Windows). Destruction shuts it down both ways and
// closes it. A connection outlives the endpoint that uses its descriptor: destroy the endpoint first.
struct udcon_t {
  native_handle_t fd = native_handle_invalid;
  udcon_t() = default;
  explicit udcon_t(native_handle_t fd_) : fd(fd_) {}
  udcon_t(const udcon_t&) = delete;
  udcon_t& operator=(const udcon_t&) = delete;
  ~udcon_t();
};
using udcon_ptr_t = std::shared_ptr<udcon_t>;

native_handle_t udcon_fd(const udcon_ptr_t& con);

// Ends the connection's traffic both ways without closing it, so that a reader blocked on it
// returns (POSIX: shutdown; Windows: the handle's pending I/O is cancelled). Empty: nothing.
void udcon_shutdown(const udcon_ptr_t& con);

// The folder of every socket path.
inline constexpr char ud_path_folder[] = "/tmp/";

// True when `name` is one path component: not empty, not "." or "..", no '/' and no NUL. Names
// can arrive from another process; a socket is never created or reached outside the folder.
bool ud_name_valid(const std::string& name);

// Connects once to "/tmp/" + name. Throws ipc::exception_e for a path that is too long or a name
// that is not valid, or when no socket can be created; an empty pointer when the connect fails
// (logged).
udcon_ptr_t udcln_connect(const std::string& name);

}  // namespace ipc
