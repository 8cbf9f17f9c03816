#pragma once
// Sends the process's log lines to a file of its own for the lifetime of the object; portable, so
// the same tests run natively and under wine.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "shared/lgr.h"

class log_capture_t {
 public:
  log_capture_t() {
    // Unique across the test processes that ctest runs side by side, and within one process.
    static const unsigned process_tag = std::random_device{}();
    static std::atomic<int> serial{0};
    const auto tid = std::hash<std::thread::id>{}(std::this_thread::get_id());
    m_path = (std::filesystem::temp_directory_path() /
              ("tarnel_log_" + std::to_string(process_tag) + "_" + std::to_string(tid) + "_" +
               std::to_string(serial++) + ".txt"))
                 .string();
    lgr_init({m_path, "", lgr_lod_debug, lgr_area_all, false});
  }
  ~log_capture_t() {
    lgr_init({"", "", lgr_lod_debug, lgr_area_all, false});
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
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
  int count(const std::string& needle) const {
    const std::string t = text();
    int n = 0;
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::string m_path;
};
