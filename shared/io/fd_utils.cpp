/*
 * Folds the outcome of POSIX reads and writes into small return codes, retrying calls that a
 * signal interrupted. The whole-buffer functions pass the single-step ones to one shared loop,
 * which repeats them until the count is reached. No state is kept between calls.
 */
#include "shared/io/fd_utils.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "shared/lgr.h"

namespace shared {

int fd_read(int fd, void* buf, int count) {
  ssize_t ret;
  do {
    ret = ::read(fd, buf, static_cast<size_t>(count));
  } while (ret < 0 && errno == EINTR);
  if (ret >= 0) return static_cast<int>(ret);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
  lgr_err(lgr_area_posix, "error: shared::utils, fd_read: fd: %d, errno: %d", fd, errno);
  return -1;
}

int fd_write(int fd, const void* buf, int count) {
  ssize_t ret;
  for (;;) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; descriptors that are not sockets
    // (pipes, files) take the plain write.
    ret = ::send(fd, buf, static_cast<size_t>(count), MSG_NOSIGNAL);
    // The test below sees the errno of whichever call ran last, so an interrupted write is retried
    // too, beginning again with send.
    if (ret < 0 && errno == ENOTSOCK) ret = ::write(fd, buf, static_cast<size_t>(count));
    if (ret >= 0 || errno != EINTR) break;
  }
  if (ret >= 0) return static_cast<int>(ret);
  if (errno == EPIPE) return -1;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
  lgr_err(lgr_area_posix, "error: shared::utils, fd_write: fd: %d: errno: %d", fd, errno);
  return -1;
}

namespace {
template <typename Buf, typename Op>
int fd_all(int fd, Buf* buf, int count, Op op) {
  int moved = 0;
  while (moved < count) {
    int ret = op(fd, buf + moved, count - moved);
    // A 0 must stop the loop too, or a stream that has ended would be read forever. With count 12
    // and steps of 5 and then 0, the result is 0, not 5.
    if (ret <= 0) return ret;
    moved += ret;
  }
  return count;
}
}  // namespace

int fd_read_all(int fd, void* buf, int count) {
  return fd_all(fd, static_cast<char*>(buf), count, fd_read);
}

int fd_write_all(int fd, const void* buf, int count) {
  return fd_all(fd, static_cast<const char*>(buf), count, fd_write);
}

}  // namespace shared
