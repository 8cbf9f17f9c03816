#include "stand-in/standin_file_watch.h"

#include <pthread.h>
#include <sys/stat.h>

#include "shared/lgr.h"

standin_file_watch_t::standin_file_watch_t(std::string path, std::chrono::milliseconds interval,
                                           std::function<void()> on_change)
    : m_path(std::move(path)), m_interval(interval), m_on_change(std::move(on_change)), m_last(status_of(m_path)) {
  m_thread = std::thread(&standin_file_watch_t::body, this);
}

standin_file_watch_t::~standin_file_watch_t() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

standin_file_watch_t::status_t standin_file_watch_t::status_of(const std::string& path) {
  status_t s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

void standin_file_watch_t::body() {
  ::pthread_setname_np(::pthread_self(), "standin_watch");
  std::unique_lock lock(m_mutex);
  while (!m_cv.wait_for(lock, m_interval, [this] { return m_stop; })) {
    const status_t now = status_of(m_path);
    if (now == m_last) continue;
    m_last = now;
    lock.unlock();
    try {
      m_on_change();
    } catch (const std::exception& e) {
      lgr_err(lgr_area_audio, "standin_file_watch_t, exception while handling a change of %s: %s", m_path.c_str(),
              e.what());
    }
    lock.lock();
  }
}
