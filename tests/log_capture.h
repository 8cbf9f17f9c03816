#pragma once
// Sends the process's log lines to a file of its own for the lifetime of the object.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "shared/lgr.h"

class log_capture_t {
 public:
  log_capture_t() {
    char dir[] = "/tmp/tarnel_log_capture_XXXXXX";
    m_dir = mkdtemp(dir) ? dir : "/tmp";
    m_path = m_dir + "/log.txt";
    lgr_init({m_path, "", lgr_lod_debug, lgr_area_all, false});
  }
  ~log_capture_t() {
    lgr_init({"", "", lgr_lod_debug, lgr_area_all, false});
    std::remove(m_path.c_str());
    rmdir(m_dir.c_str());
  }
  log_capture_t(const log_capture_t&) = delete;
  log_capture_t& operator=(const log_capture_t&) = delete;

  std::string text() const {
    lgr_sync();
    std::ifstream in(m_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

 private:
  std::string m_dir;
  std::string m_path;
};
