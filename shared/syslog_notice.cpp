/*
 * Sends a printf-style message to syslog and, if the environment names a file, appends it there as
 * a line.
 */
#include "shared/syslog_notice.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace shared {

namespace {
// Opened once; stays open for the process (or the module) lifetime.
int copy_fd() {
  // The first call decides for good: an unset variable or a failed open stays -1.
  static const int fd = [] {
    const char* path = std::getenv("TARNEL_SYSLOG_FILE");
    if (!path || !*path) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }();
  return fd;
}
}  // namespace

void syslog_notice(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  ::syslog(LOG_NOTICE, "%s", buf);
  const int fd = copy_fd();
  if (fd < 0) return;
  // vsnprintf returns the untruncated length: at 1500, buf holds only 1023 characters.
  std::string line(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
  line += '\n';
  // Text and newline go in one appending write, so other writers' lines don't land between them.
  [[maybe_unused]] ssize_t w = ::write(fd, line.data(), line.size());
}

}  // namespace shared
