#pragma once
// The driver's server for plug-in connections. `client_counter_t` listens on the UNIX-domain
// socket "/tmp/" + name (mode 0666), gives every plug-in that connects a numbered endpoint with
// its own reader thread, removes a connection when it breaks, and after every exchange with the
// shared memory sends every connected plug-in a bare 12-byte notification frame. Nothing is
// expected back; frames that plug-ins send are ignored, and a frame above `client_frame_size_max`
// ends its connection unread, with one log line.
//
// At most `max_clients` plug-ins are connected at once (each costs a reader thread and a send per
// notification; a host runs a handful of instances); a connection beyond that is closed at once,
// with one log line while the server stays full.
//
// Threads: the accept thread; one reader per client; the host's IO thread, which sends; the
// removal queue, which destroys removed clients (never on their own reader thread). The IO thread
// takes no lock: it reads the connected descriptors from a fixed table of slots, and a removal
// waits until no send uses its slot before the descriptor may close.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "shared/driver/as_platform.h"
#include "shared/ipc/cmd_endpoint.h"
#include "shared/ipc/unix_domain_server.h"

inline constexpr uint16_t cmd_input_request = 0x2001;
inline constexpr uint16_t cmd_output_request = 0x2002;

class numbered_cmd_endpoint_t : public ipc::cmd_endpoint_t {
 public:
  numbered_cmd_endpoint_t(uint32_t id, int rd_fd, int wr_fd, ipc::cmd_endpoint_sink_it* sink, uint32_t frame_size_max)
      : ipc::cmd_endpoint_t(rd_fd, wr_fd, sink, frame_size_max), m_id(id) {}
  virtual ~numbered_cmd_endpoint_t() = default;
  uint32_t get_id() const { return m_id; }
  void set_clear_cb(std::function<void(uint32_t)> cb) { m_clear = std::move(cb); }
  void clear() {
    if (m_clear) m_clear(m_id);
  }

 private:
  const uint32_t m_id;
  std::function<void(uint32_t)> m_clear;
};

class host_sink_t : public ipc::cmd_endpoint_sink_it {
 public:
  void on_cmd(const ipc::cmd_hdr_t*, ipc::cmd_endpoint_t*) override {}
  void on_cmd_connection_broken(ipc::cmd_endpoint_t* ep) override;
  // The module's lines go to the system log: the endpoint's own line would be written nowhere.
  void on_cmd_frame_refused(const ipc::cmd_hdr_t* hdr, uint32_t frame_size_max, ipc::cmd_endpoint_t* ep) override;
};

class client_counter_t {
 public:
  explicit client_counter_t(const std::string& socket_name);
  virtual ~client_counter_t();
  client_counter_t(const client_counter_t&) = delete;
  client_counter_t& operator=(const client_counter_t&) = delete;

  // [IO thread] never blocks or allocates; one caller at a time. One ticket per call, the same
  // frame to every client. A client whose socket is full misses notifications until it has read
  // what is queued there, then the next one reaches it again, as it would a client that never
  // fell behind: a queued frame carries nothing that the next does not. The IO thread makes no
  // system call for a full socket: it wakes the accept thread once in a notification that found
  // sockets newly full, and that thread watches them (one-shot epoll, armed only while full, so
  // that reading clients wake no one) and hands back those that drained. A client whose send
  // fails otherwise is shut down.
  void send_input_request();
  void send_output_request();

  bool is_ready() const { return m_ready.load(); }
  size_t client_count() const;
  // Notifications not sent because a client's socket was full, over all clients so far (exact
  // while no notification is under way).
  uint64_t dropped_sends() const;
  // Sends that found a client's socket full, over all clients so far: once per filling of a
  // socket, plus the retries of sockets that no epoll watches.
  uint64_t full_sends() const { return m_full_sends.load(std::memory_order_relaxed); }
  // Connections closed at once because `max_clients` were connected.
  uint64_t refused() const { return m_refused.load(std::memory_order_relaxed); }

  static constexpr size_t max_clients = 64;
  // The largest frame a client may send. A plug-in sends nothing on this socket (it only reads
  // the bare 12-byte notifications), so any frame is a stranger's: one page leaves room to spare,
  // and the readers' buffers of all clients together stay within 256 KiB.
  static constexpr uint32_t client_frame_size_max = 4096;
  // The send buffer asked for each client's socket. A notification carries no data (a client's
  // handlers work from the shared memory's positions), so a queue of them only gives a reader
  // that is late some slack before it misses any: Linux doubles the figure for its accounting and
  // charges 768 bytes per queued notification, so 8 KiB hold 21, ten IO cycles. The default
  // (208 KiB: 278 notifications) made the sockets of clients that never read take 1.5 s to fill,
  // 64 sends per notification meanwhile.
  static constexpr int client_send_buffer = 8192;
  // Full sockets that no epoll watches (it was refused) are retried blindly by the IO thread, one
  // per notification, in turn: a client that reads again is served within 64 notifications.

 private:
  struct client_t {
    ipc::udcon_ptr_t con;
    std::shared_ptr<numbered_cmd_endpoint_t> ep;
    size_t slot = 0;
  };
  // `fd` and `busy` are shared with the accept and removal threads. The rest is written by the
  // accept thread before it publishes `fd`, by the removal after `release_slot`, otherwise by the
  // IO thread under `busy`. A full slot's drops are counted when it is served again or removed,
  // so that the IO thread need not touch it until then.
  struct slot_t {
    std::atomic<int> fd{-1};
    std::atomic<uint32_t> busy{0};
    std::atomic<uint64_t> dropped{0};  // notifications missed up to the last time it was full
    std::atomic<uint64_t> full_at{0};  // the first notification missed, while `full`
    std::atomic<bool> full{false};     // the last send found the socket full
  };
  using slot_mask_t = uint64_t;  // bit i: slot i
  static_assert(max_clients == 64, "the slot masks hold one bit per slot");
  void release_slot(size_t slot);
  void send_frame(uint16_t opcode);
  void take_drained();  // [accept thread]
  void arm_quiet();     // [accept thread]
  void accept_loop();
  void accept_one();
  void remove(uint32_t id);

  std::thread m_thread;
  ipc::udsrv_ptr_t m_server;
  std::mutex m_fd_mutex;
  int m_exit_rd = -1, m_exit_wr = -1;
  int m_listen_fd = -1;
  mutable std::mutex m_clients_mutex;
  std::map<uint32_t, client_t> m_clients;
  slot_t m_slots[max_clients];
  std::atomic<uint64_t> m_dropped_total{0};
  std::atomic<uint64_t> m_full_sends{0};
  std::atomic<uint64_t> m_sent{0};  // notifications so far; written by the IO thread
  // Every client socket, one-shot on writability while its slot is quiet: it reports a full
  // socket that drained.
  int m_epoll_fd = -1;
  slot_mask_t m_armed = 0;  // [accept thread] quiet slots whose watch is armed
  // The IO thread's wake of the accept thread, written only when `m_wake_pending` was clear.
  int m_wake_fd = -1;
  std::atomic<bool> m_wake_pending{false};
  // The IO thread reads one cache line per notification, and the slots it sends to: a slot whose
  // socket is full costs no memory traffic at all.
  struct alignas(64) masks_t {
    std::atomic<slot_mask_t> live{0};       // slots with a client; set after its `fd`
    std::atomic<slot_mask_t> quiet{0};      // full slots, not sent to until they drain
    std::atomic<slot_mask_t> unwatched{0};  // slots whose socket the epoll does not watch
  } m_masks;
  size_t m_retry_next = 0;  // [IO thread] where the turn of unwatched full slots goes on
  std::atomic<uint64_t> m_refused{0};
  bool m_full_logged = false;  // [accept thread]
  host_sink_t m_sink;
  uint32_t m_next_id = 0;
  std::atomic<bool> m_ready{false};
  dispatch_queue_t m_removal_queue = nullptr;
};
