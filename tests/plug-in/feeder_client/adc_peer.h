#pragma once
// A scripted feeder for the feeder client: the test plays the feeder on the other end of a socket
// pair, inside the test process. Control frames that a handler is registered for are answered on
// the peer's reader thread (so requests made from the delivery thread are answered too); every
// other frame is queued for the test to take with next().

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "plug-in/feeder_client/adc.pipe.h"
#include "plug-in/feeder_client/adc.subprocess.h"
#include "shared/io/fd_utils.h"
#include "shared/ipc/cmd_json.h"
#include "shared/ipc/cmd_samples.h"
#include "shared/ipc/unix_domain_connection.h"

struct peer_frame_t {
  ipc::cmd_hdr_t hdr{};
  std::vector<uint8_t> bytes;  // the whole frame
  ipc::json body() const {
    return (hdr.flags & ipc::cmd_flag_json) ? ipc::cmd_json_parse(reinterpret_cast<const ipc::cmd_hdr_t*>(bytes.data()))
                                           : ipc::json();
  }
};

// Reads one whole frame; nothing at the end of the stream or after `timeout`.
inline std::optional<peer_frame_t> peer_read_frame(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  peer_frame_t f;
  if (shared::fd_read_all(fd, &f.hdr, sizeof f.hdr) != static_cast<int>(sizeof f.hdr)) return std::nullopt;
  if (f.hdr.size < sizeof f.hdr || f.hdr.size > ipc::cmd_frame_size_max) return std::nullopt;
  f.bytes.resize(f.hdr.size);
  std::memcpy(f.bytes.data(), &f.hdr, sizeof f.hdr);
  const int rest = static_cast<int>(f.hdr.size - sizeof f.hdr);
  if (rest > 0 && shared::fd_read_all(fd, f.bytes.data() + sizeof f.hdr, rest) != rest) return std::nullopt;
  return f;
}

inline void peer_write(int fd, const void* data, size_t size) {
  shared::fd_write_all(fd, data, static_cast<int>(size));
}

inline void peer_send_json(int fd, uint16_t opcode, uint16_t flags, uint32_t ticket, const ipc::json& body) {
  auto frame = ipc::cmd_json_build(static_cast<ipc::cmd_opcode_t>(opcode), flags, ticket, body);
  peer_write(fd, frame.hdr, frame.hdr->size);
}

class scripted_peer_t {
 public:
  using handler_t = std::function<std::optional<ipc::json>(const peer_frame_t&)>;

  // `feeder_pid` is the process the manager takes for its feeder (the stream peer check): this
  // process by default, so that the test's own connections pass.
  explicit scripted_peer_t(int feeder_pid = static_cast<int>(::getpid())) {
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    m_fd = pair[1];
    auto sub = std::make_shared<adm_subprocess_cx_t>();
    sub->plugin_fd = pair[0];
    sub->plugin_con = std::make_shared<ipc::udcon_t>(pair[0]);
    sub->pid = feeder_pid;  // not a child of ours: the reap finds nothing to wait for or kill
    m_reader = std::thread([this] { read_loop(); });
    adm = adm_create_on(sub);
  }

  ~scripted_peer_t() {
    adm.reset();
    ::shutdown(m_fd, SHUT_RDWR);
    m_reader.join();
    ::close(m_fd);
  }

  // Answers every frame of `opcode` with the handler's value (none: no answer).
  void on(uint16_t opcode, handler_t handler) {
    std::lock_guard lock(m_mutex);
    m_handlers[opcode] = std::move(handler);
  }
  void answer(uint16_t opcode, const ipc::json& value) {
    on(opcode, [value](const peer_frame_t&) { return std::optional<ipc::json>(value); });
  }

  // The next queued frame (of `opcode` when not 0), waiting up to `timeout`.
  std::optional<peer_frame_t> next(uint16_t opcode = 0, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(m_mutex);
    std::optional<peer_frame_t> found;
    m_cv.wait_for(lock, timeout, [&] {
      for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (opcode == 0 || it->hdr.opcode == opcode) {
          found = std::move(*it);
          m_queue.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  void reply(const peer_frame_t& request, const ipc::json& body) {
    std::lock_guard lock(m_write_mutex);
    peer_send_json(m_fd, request.hdr.opcode, ipc::cmd_flag_reply, request.hdr.ticket_id, body);
  }
  void event(uint16_t opcode, const ipc::json& body, uint32_t ticket = 100000) {
    std::lock_guard lock(m_write_mutex);
    peer_send_json(m_fd, opcode, 0, ticket, body);
  }
  void raw(const void* data, size_t size) {
    std::lock_guard lock(m_write_mutex);
    peer_write(m_fd, data, size);
  }
  void close_write() { ::shutdown(m_fd, SHUT_WR); }
  bool ended() {
    std::lock_guard lock(m_mutex);
    return m_ended;
  }

  std::shared_ptr<adm_cx_t> adm;

 private:
  void read_loop() {
    for (;;) {
      auto f = peer_read_frame(m_fd, std::chrono::milliseconds(-1));
      if (!f) break;
      handler_t handler;
      {
        std::lock_guard lock(m_mutex);
        if (auto it = m_handlers.find(f->hdr.opcode); it != m_handlers.end()) handler = it->second;
      }
      if (handler) {
        if (auto value = handler(*f)) reply(*f, *value);
        continue;
      }
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(*f));
      m_cv.notify_all();
    }
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_cv.notify_all();
  }

  int m_fd = -1;
  std::thread m_reader;
  std::mutex m_mutex;
  std::mutex m_write_mutex;
  std::condition_variable m_cv;
  std::deque<peer_frame_t> m_queue;
  std::map<uint16_t, handler_t> m_handlers;
  bool m_ended = false;
};

// The feeder's side of one device stream: connects to the socket that ad_start listens on.
class stream_peer_t {
 public:
  bool connect(const std::string& sock_name) {
    m_con = ipc::udcln_connect(sock_name);
    return m_con != nullptr;
  }
  int fd() const { return ipc::udcon_fd(m_con); }
  void close() { m_con.reset(); }

  // One samples request with `channels` ramps of `frames` samples; `out` channels wanted back.
  void request(uint32_t ticket, uint32_t frames, uint32_t channels, uint32_t out, uint64_t sample_time,
               float start = 0.0f) {
    std::vector<std::vector<float>> data(channels, std::vector<float>(frames));
    std::vector<const float*> ptrs;
    for (uint32_t c = 0; c < channels; ++c) {
      for (uint32_t i = 0; i < frames; ++i) data[c][i] = start + static_cast<float>(c * 1000 + i);
      ptrs.push_back(data[c].data());
    }
    ipc::cmd_samples_t s;
    s.flags = ipc::cmd_flag_sync;
    s.ticket_id = ticket;
    s.frames = frames;
    s.channels = channels;
    s.out_channels = out;
    s.sample_time = sample_time;
    auto frame = ipc::cmd_samples_build(s, ptrs.data());
    peer_write(fd(), frame.data(), frame.size());
  }
  void raw_for_tests(const std::vector<uint8_t>& bytes) { peer_write(fd(), bytes.data(), bytes.size()); }
  std::optional<peer_frame_t> read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return peer_read_frame(fd(), timeout);
  }

 private:
  std::shared_ptr<ipc::udcon_t> m_con;
};
