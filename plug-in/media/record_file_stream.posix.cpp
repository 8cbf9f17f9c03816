#include "plug-in/media/record_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool record_name_taken(juce::File const& file) {
  // A name that cannot be looked at (no folder, no permission) is left to the creation, which
  // fails with the reason.
  struct stat st {};
  return ::lstat(file.getFullPathName().toRawUTF8(), &st) == 0;
}

std::unique_ptr<record_file_stream_t> record_file_stream_t::create(juce::File const& file, bool& taken,
                                                                   juce::String& error) {
  taken = false;
  const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // With O_EXCL any existing name is EEXIST, a link (dangling or not) included; O_NOFOLLOW keeps
    // the link unfollowed where a file system would treat it otherwise.
    taken = errno == EEXIST;
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<record_file_stream_t>(new record_file_stream_t(fd));
}

record_file_stream_t::~record_file_stream_t() { ::close(static_cast<int>(m_handle)); }

bool record_file_stream_t::setPosition(juce::int64 position) {
  if (::lseek(static_cast<int>(m_handle), static_cast<off_t>(position), SEEK_SET) < 0) {
    m_error = std::strerror(errno);
    return false;
  }
  m_position = position;
  return true;
}

bool record_file_stream_t::write(void const* data, size_t bytes) {
  auto const* p = static_cast<char const*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(static_cast<int>(m_handle), p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_error = n < 0 ? juce::String(std::strerror(errno)) : juce::String("the disk took nothing");
      return false;
    }
    p += n;
    bytes -= static_cast<size_t>(n);
    m_position += n;
  }
  return true;
}
