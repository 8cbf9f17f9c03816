#pragma once
// Watches one file for changes by polling its status (presence, inode, size, modification time)
// on a thread of its own, and calls `on_change` on that thread after each change it sees,
// including the file's appearance and removal. Polling needs no platform notification service
// and sees a file replaced by rename as well as one rewritten in place.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class standin_file_watch_t {
 public:
  // Records the file's status now and starts polling every `interval`.
  standin_file_watch_t(std::string path, std::chrono::milliseconds interval, std::function<void()> on_change);
  // Stops and joins the thread; a call of on_change in progress ends first. From inside
  // on_change (its owner released there) it only stops: the thread ends after the call.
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
  // What the thread uses; it keeps its own reference, so it may outlive the watch.
  struct state_t {
    std::string path;
    std::chrono::milliseconds interval;
    std::function<void()> on_change;
    status_t last;
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
  };
  static void body(std::shared_ptr<state_t> s);

  std::shared_ptr<state_t> m_state;
  std::thread m_thread;
};
