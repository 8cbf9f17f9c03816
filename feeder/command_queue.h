#pragma once
// The command thread's queue of the POSIX feeder: incoming control frames and the tasks that
// the device layer posts, run one at a time in the order they came, on the thread that calls
// run_one. Any thread may post.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class command_queue_t {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(task));
    }
    m_cv.notify_one();
  }

  // Waits for the next task and runs it; what the task throws leaves here.
  void run_one() {
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [this] { return !m_tasks.empty(); });
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_tasks;
};
