#pragma once
// Helpers of the runtime tests: log capture, unique names, socket pairs.

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shared/lgr.h"

namespace tarnel_test {

// A name no other test program running beside this one uses.
inline std::string unique_name(const std::string& what) {
  return "com.veltrona.tarnel.test." + std::to_string(getpid()) + "." + what;
}

// Points the process-wide logger at a file for the lifetime of the object, every area and level.
class log_capture_t {
 public:
  explicit log_capture_t(const std::string& what)
      : m_path((std::filesystem::temp_directory_path() / (unique_name(what) + ".log")).string()) {
    lgr_init({m_path, "", lgr_lod_debug, lgr_area_all, false});
  }
  ~log_capture_t() {
    lgr_init({"", "", lgr_lod_debug, lgr_area_all, false});
    std::filesystem::remove(m_path);
  }
  log_capture_t(const log_capture_t&) = delete;
  log_capture_t& operator=(const log_capture_t&) = delete;

  std::string text() const {
    lgr_sync();
    std::ifstream in(m_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int count(const std::string& needle) const {
    std::string t = text();
    int n = 0;
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + needle.size())) ++n;
    return n;
  }

 private:
  std::string m_path;
};

// Both ends of a connected UNIX stream socket pair, closed at the end unless released.
struct socket_pair_t {
  int fd[2] = {-1, -1};
  socket_pair_t() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0) throw std::runtime_error("socketpair");
  }
  ~socket_pair_t() {
    close(0);
    close(1);
  }
  void close(int i) {
    if (fd[i] != -1) ::close(fd[i]);
    fd[i] = -1;
  }
  socket_pair_t(const socket_pair_t&) = delete;
  socket_pair_t& operator=(const socket_pair_t&) = delete;
};

}  // namespace tarnel_test
