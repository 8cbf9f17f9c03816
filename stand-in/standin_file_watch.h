#pragma once
// Watches one file for changes by polling its status (presence, inode, size, modification time)
// on a thread of its own, and calls `on_change` on that thread after each change it sees,
// including the file's appearance and removal. Polling needs no platform notification service
// and sees a file replaced by rename as well as one rewritten in place.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class standin_file_watch_t {
 public:
  // Records the file's status now and starts polling every `interval`.
  standin_file_watch_t(std::string path, std::chrono::milliseconds interval, std::function<void()> on_change);
  // Stops and joins the thread; a call of on_change in progress ends first.
  ~standin_file_watch_t();
  standin_file_watch_t(const standin_file_watch_t&) = delete;
  standin_file_watch_t& operator=(const standin_file_watch_t&) = delete;

  struct status_t {
    bool exists = false;
    uint64_t inode = 0, size = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const status_t&) const = default;
  };
  static status_t status_of(const std::string& path);

 private:
  void body();

  std::string m_path;
  std::chrono::milliseconds m_interval;
  std::function<void()> m_on_change;
  status_t m_last;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  std::thread m_thread;
};
