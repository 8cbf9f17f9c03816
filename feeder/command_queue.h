#pragma once
// The command thread's queue of the POSIX feeder: incoming control frames and the tasks that
// the device layer posts, run one at a time in the order they came, on the thread that calls
// run_one. Any thread may post.
//
// Frames from the control channel are bounded (frame_limit frames, byte_limit bytes): when the
// queue is full the reader waits, so the socket pushes back on the plug-in instead of the feeder
// growing without end. No frame is dropped while the queue is open. Tasks of the device layer
// are never held up (they may come from device threads).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

class command_queue_t {
 public:
  static constexpr size_t frame_limit = 4096;
  static constexpr size_t byte_limit = size_t{64} << 20;

  // [any thread] never waits.
  void post(std::function<void()> task) { push({std::move(task), 0, false}); }

  // [control reader] waits while the frames queued reach a limit; a single frame larger than
  // byte_limit still goes in once the queue is empty. False (the frame is dropped) only once the
  // queue has been closed.
  bool post_frame(std::function<void()> task, size_t bytes) {
    std::unique_lock lock(m_mutex);
    m_space.wait(lock, [&] {
      return m_closed || (m_frames < frame_limit && (m_frames == 0 || m_bytes + bytes <= byte_limit));
    });
    if (m_closed) return false;
    ++m_frames;
    m_bytes += bytes;
    m_tasks.push_back({std::move(task), bytes, true});
    lock.unlock();
    m_cv.notify_one();
    return true;
  }

  // Wakes and refuses every waiting and later post_frame; the command loop is over.
  void close() {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_space.notify_all();
  }

  // Waits for the next task and runs it; what the task throws leaves here.
  void run_one() {
    item_t item;
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [this] { return !m_tasks.empty(); });
      item = std::move(m_tasks.front());
      m_tasks.pop_front();
      if (item.frame) {
        --m_frames;
        m_bytes -= item.bytes;
      }
    }
    if (item.frame) m_space.notify_one();
    item.task();
  }

 private:
  struct item_t {
    std::function<void()> task;
    size_t bytes = 0;
    bool frame = false;
  };

  void push(item_t item) {
    {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(item));
    }
    m_cv.notify_one();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::condition_variable m_space;
  std::deque<item_t> m_tasks;
  size_t m_frames = 0;  // control frames queued
  size_t m_bytes = 0;   // their bytes
  bool m_closed = false;
};
