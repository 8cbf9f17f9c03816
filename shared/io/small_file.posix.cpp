/*
 * Loads a bounded regular file into a string. Type and size are checked on the open descriptor,
 * not on the path, so the file tested is the file read. The read then asks for one byte more than
 * is allowed, which reveals a file that grew after the size check.
 */
#include "shared/io/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shared/io/fd_utils.h"

namespace shared {

small_file_e read_small_file(std::string const& path, std::size_t max_bytes, std::string& text) {
  text.clear();
  // O_NONBLOCK: a FIFO without a writer would otherwise hold the open; on a regular file it changes
  // nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? small_file_e::missing : small_file_e::unreadable;
  struct stat st {};
  small_file_e result = small_file_e::ok;
  if (::fstat(fd, &st) != 0) {
    result = small_file_e::unreadable;
  } else if (S_ISDIR(st.st_mode)) {
    result = small_file_e::folder;
  } else if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > max_bytes) {
    result = small_file_e::refused;
  } else {
    text.resize(max_bytes + 1);
    std::size_t got = 0;
    while (got < text.size()) {
      // Each request is capped at 1 << 20 bytes, so the count always fits the int that fd_read
      // takes.
      const int n = fd_read(fd, text.data() + got, static_cast<int>(std::min<std::size_t>(text.size() - got, 1 << 20)));
      if (n <= 0) {
        if (n < 0) result = small_file_e::unreadable;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    // With max_bytes 100 the buffer holds 101: a got of 100 is ok, a got of 101 is refused.
    if (result == small_file_e::ok && got > max_bytes) result = small_file_e::refused;
  }
  ::close(fd);
  if (result != small_file_e::ok) text.clear();
  return result;
}

}  // namespace shared
