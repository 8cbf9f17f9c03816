/*
 * Lets a test play one side of a command connection and examine what the endpoint delivered on the
 * other. The builders turn a header and body into contiguous bytes and back, while the sink stores
 * copies of frames and an ordered event list. Callbacks write that state under one mutex, and the
 * test thread waits on the condition variable or takes snapshots through the accessors.
 */
#pragma once
// A sink that records what its endpoint hands it, and frame builders for the peer's side.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shared/ipc/cmd_endpoint.h"

namespace tarnel_test {

// The size field counts header and body together: with the 12-byte header, a body of "{}" gives
// 14.
inline std::vector<uint8_t> make_frame(uint16_t opcode, uint16_t flags, uint32_t ticket, const std::string& body = "") {
  std::vector<uint8_t> f(sizeof(ipc::cmd_hdr_t) + body.size());
  ipc::cmd_hdr_t hdr{static_cast<uint32_t>(f.size()), opcode, flags, ticket};
  std::memcpy(f.data(), &hdr, sizeof hdr);
  std::memcpy(f.data() + sizeof hdr, body.data(), body.size());
  return f;
}

// Borrows the vector's storage, so the pointer is valid only while the vector lives and is not
// resized.
inline const ipc::cmd_hdr_t* hdr_of(const std::vector<uint8_t>& f) {
  return reinterpret_cast<const ipc::cmd_hdr_t*>(f.data());
}

// Needs a size of at least the header's; a smaller one would wrap the unsigned subtraction into a
// huge length.
inline std::string body_of(const ipc::cmd_hdr_t* h) {
  return std::string(reinterpret_cast<const char*>(h) + sizeof(ipc::cmd_hdr_t), h->size - sizeof(ipc::cmd_hdr_t));
}

class recording_sink_t : public ipc::cmd_endpoint_sink_it {
 public:
  // Runs first in on_cmd, on the reader thread; may throw.
  std::function<void(const ipc::cmd_hdr_t*, ipc::cmd_endpoint_t*)> on_frame;
  // Runs after "started" is recorded and outside the lock, so a throw from it leaves the record
  // intact.
  std::function<void()> on_started;

  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override {
    {
      std::lock_guard lk(m_mutex);
      // Copies the whole frame, so the test can inspect it after the callback has returned.
      m_frames.emplace_back(reinterpret_cast<const uint8_t*>(cmd), reinterpret_cast<const uint8_t*>(cmd) + cmd->size);
      m_events.push_back("frame " + std::to_string(cmd->ticket_id));
      m_cv.notify_all();
    }
    // Called with the lock released, so the hook may use the accessors, and a waiting test may
    // already see this frame before the hook finishes.
    if (on_frame) on_frame(cmd, ep);
  }
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {
    std::lock_guard lk(m_mutex);
    ++m_broken;
    m_events.push_back("broken");
    m_cv.notify_all();
  }
  // Wakes no waiter; a test that expects a refusal waits for the broken connection that follows
  // it.
  void on_cmd_frame_refused(const ipc::cmd_hdr_t* hdr, uint32_t frame_size_max, ipc::cmd_endpoint_t*) override {
    std::lock_guard lk(m_mutex);
    m_events.push_back("refused " + std::to_string(hdr->size) + " above " + std::to_string(frame_size_max));
  }
  void on_cmd_thread_started() override {
    // Linux keeps at most 15 characters of a thread name, so a longer one is recorded cut short.
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
      std::lock_guard lk(m_mutex);
      m_thread_name = name;
      m_events.push_back("started");
    }
    if (on_started) on_started();
  }
  void on_cmd_thread_will_end() override {
    std::lock_guard lk(m_mutex);
    m_events.push_back("will_end");
    m_cv.notify_all();
  }

  // Waits (generously: loaded machines) until `pred` holds under the sink's lock.
  bool wait(const std::function<bool()>& pred) {
    std::unique_lock lk(m_mutex);
    // The predicate runs with the mutex held, so it must read the members directly: calling
    // frames() or broken() from it would lock the same mutex twice. Returns false if the time runs
    // out first.
    return m_cv.wait_for(lk, std::chrono::seconds(60), pred);
  }
  // Counts all frames since construction, not those that arrive after the call.
  bool wait_frames(size_t n) {
    return wait([&] { return m_frames.size() >= n; });
  }
  bool wait_broken() {
    return wait([&] { return m_broken > 0; });
  }

  std::vector<std::vector<uint8_t>> frames() {
    std::lock_guard lk(m_mutex);
    return m_frames;
  }
  std::vector<std::string> events() {
    std::lock_guard lk(m_mutex);
    return m_events;
  }
  int broken() {
    std::lock_guard lk(m_mutex);
    return m_broken;
  }
  std::string thread_name() {
    std::lock_guard lk(m_mutex);
    return m_thread_name;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::vector<uint8_t>> m_frames;
  std::vector<std::string> m_events;
  int m_broken = 0;
  std::string m_thread_name;
};

}  // namespace tarnel_test
