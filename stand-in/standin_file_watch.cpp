/*
 * Polls a file's status on a thread and reports each difference from the last status seen. The
 * constructor, the thread and the destructor share one state object, whose mutex and condition
 * variable let a stop cut the wait short.
 */
#include "stand-in/standin_file_watch.h"

#include <sys/stat.h>

#include "shared/lgr.h"
#include "shared/threading_utils.h"

standin_file_watch_t::standin_file_watch_t(std::string path, std::chrono::milliseconds interval,
                                           std::function<void()> on_change)
    : m_state(std::make_shared<state_t>()) {
  m_state->path = std::move(path);
  m_state->interval = interval;
  m_state->on_change = std::move(on_change);
  // Taken before the thread starts, so a change right after construction still differs from it.
  m_state->last = status_of(m_state->path);
  m_thread = std::thread(&standin_file_watch_t::body, m_state);
}

standin_file_watch_t::~standin_file_watch_t() {
  {
    // Set under the mutex, so the thread cannot miss the wake-up between testing stop and
    // sleeping.
    std::lock_guard lock(m_state->mutex);
    m_state->stop = true;
  }
  m_state->cv.notify_all();
  if (!m_thread.joinable()) return;
  // A thread cannot join itself.
  if (m_thread.get_id() == std::this_thread::get_id()) m_thread.detach();
  else m_thread.join();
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

void standin_file_watch_t::body(std::shared_ptr<state_t> s) {
  shared::set_thread_name("standin_watch");
  std::unique_lock lock(s->mutex);
  while (!s->cv.wait_for(lock, s->interval, [&] { return s->stop; })) {
    const status_t now = status_of(s->path);
    if (now == s->last) continue;
    // Stored before the call, so a change made during on_change is found by the next poll.
    s->last = now;
    // The destructor needs this mutex, also when it runs inside on_change.
    lock.unlock();
    try {
      s->on_change();
    } catch (const std::exception& e) {
      lgr_err(lgr_area_audio, "standin_file_watch_t, exception while handling a change of %s: %s", s->path.c_str(),
              e.what());
    }
    lock.lock();
  }
}
