// The POSIX form of lgr_open_file.
#include "shared/lgr_open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// A log file is a regular file: opening anything else (a FIFO without a reader, a device) could
// block the caller for ever or write where nobody meant. Opened without blocking and close-on-exec
// (a child process must not inherit it), checked, then switched back to blocking writes.
FILE* lgr_open_file(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd == -1) {
    if (errno != ENXIO) return nullptr;  // ENXIO: a FIFO or socket without a reader
    std::fprintf(stderr, "lgr_init: log file %s is not a regular file, logging to standard error\n", name.c_str());
    return stderr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    std::fprintf(stderr, "lgr_init: log file %s is not a regular file, logging to standard error\n", name.c_str());
    return stderr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) ::close(fd);
  return f;
}

