// The POSIX form of client_counter_t: the accept loop waits in poll() on its exit pipe and the
// listening descriptor; an epoll set watches the client sockets for the IO thread.
#include "driver/shared/client_counter.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "shared/driver/vl_exception.h"
#include "shared/syslog_notice.h"

namespace {
constexpr const char* origin = "vl_tarnel_io client_counter_t::client_counter_t";
}  // namespace

void host_sink_t::on_cmd_connection_broken(ipc::cmd_endpoint_t* ep) {
  // Every endpoint of this sink is a numbered one.
  if (ep) static_cast<numbered_cmd_endpoint_t*>(ep)->clear();
}

void host_sink_t::on_cmd_frame_refused(const ipc::cmd_hdr_t* hdr, uint32_t frame_size_max, ipc::cmd_endpoint_t* ep) {
  shared::syslog_notice(
      "vl_tarnel_io client_counter_t - client %u announced a frame of %u bytes (%zu to %u are accepted): its connection is closed",
      ep ? static_cast<numbered_cmd_endpoint_t*>(ep)->get_id() : 0u, hdr ? hdr->size : 0u, sizeof(ipc::cmd_hdr_t),
      frame_size_max);
}

client_counter_t::client_counter_t(const std::string& socket_name) {
  try {
    m_server = ipc::udsrv_create(socket_name);
    ipc::udsrv_chmod(m_server, 0666);
    m_listen_fd = ipc::udsrv_bound_socket(m_server);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
      throw std::runtime_error("socket_listener_t::loop cannot create exit pipe, errno: " + std::to_string(errno));
    m_exit_rd = p[0];
    m_exit_wr = p[1];
    m_epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll_fd >= 0 && m_wake_fd < 0) {
      ::close(m_epoll_fd);
      m_epoll_fd = -1;
    }
    if (m_epoll_fd < 0)
      shared::syslog_notice("vl_tarnel_io client_counter_t - no epoll (errno %d): full client sockets are retried in turn", errno);
    m_removal_queue = dispatch_queue_create(
        "tarnel_io.client_removal",
        dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE, 0));
    m_thread = std::thread([this] { accept_loop(); });
    m_ready = true;
  } catch (const std::exception& e) {
    shared::syslog_notice("%s - %s", origin, e.what());
  }
}

client_counter_t::~client_counter_t() {
  m_ready = false;
  {
    std::lock_guard lock(m_fd_mutex);
    if (m_exit_wr >= 0) {
      const char b = 1;
      [[maybe_unused]] ssize_t w = ::write(m_exit_wr, &b, 1);
    }
  }
  if (m_thread.joinable()) m_thread.join();
  // The map is moved out under its mutex and destroyed outside it: a reader in its removal finds
  // nothing and returns.
  std::map<uint32_t, client_t> clients;
  {
    std::lock_guard lock(m_clients_mutex);
    clients.swap(m_clients);
  }
  for (auto& [id, c] : clients) {
    release_slot(c.slot);
    c.ep.reset();  // joins its reader
    c.con.reset();
  }
  // Removals already handed off run to their end here.
  if (m_removal_queue) dispatch_release(m_removal_queue);
  m_removal_queue = nullptr;
  {
    std::lock_guard lock(m_fd_mutex);
    if (m_exit_rd >= 0) ::close(m_exit_rd);
    if (m_exit_wr >= 0) ::close(m_exit_wr);
    m_exit_rd = m_exit_wr = -1;
  }
  if (m_epoll_fd >= 0) ::close(m_epoll_fd);
  if (m_wake_fd >= 0) ::close(m_wake_fd);
  m_epoll_fd = m_wake_fd = -1;
  m_server.reset();
}

size_t client_counter_t::client_count() const {
  std::lock_guard lock(m_clients_mutex);
  return m_clients.size();
}

void client_counter_t::accept_loop() {
  try {
    pollfd fds[4] = {{m_exit_rd, POLLIN, 0}, {m_listen_fd, POLLIN, 0}, {m_epoll_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}};
    for (;;) {
      for (pollfd& f : fds) f.revents = 0;
      const int n = ::poll(fds, 4, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        shared::syslog_notice("vl_tarnel_io client_counter_t::accept_loop - poll failed, errno: %d; accepting ends", errno);
        return;
      }
      if (fds[0].revents) return;
      if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // The connected clients are still served and watched.
        shared::syslog_notice("vl_tarnel_io client_counter_t::accept_loop - the listening socket failed; accepting ends");
        fds[1].fd = -1;
      } else if (fds[1].revents & POLLIN) {
        accept_one();
      }
      if (fds[3].revents) {
        uint64_t v;
        [[maybe_unused]] const ssize_t r = ::read(m_wake_fd, &v, sizeof v);
        // Cleared before the slots are read: a socket that fills after this wakes us again.
        m_wake_pending.store(false);
      }
      if (m_epoll_fd >= 0 && (fds[2].revents || fds[3].revents)) {
        std::lock_guard lock(m_clients_mutex);
        if (fds[2].revents) take_drained();
        arm_quiet();
      }
    }
  } catch (const std::exception& e) {
    shared::syslog_notice("vl_tarnel_io client_counter_t::accept_loop - %s", e.what());
  } catch (...) {
    shared::syslog_notice("vl_tarnel_io client_counter_t::accept_loop - unknown exception");
  }
}

// Under the clients' mutex, so that no removal closes a descriptor meanwhile. A slot that drained
// is sent to at the next notification; an event of a slot that is no longer quiet costs nothing.
void client_counter_t::take_drained() {
  epoll_event ev[max_clients];
  const int n = ::epoll_wait(m_epoll_fd, ev, int(max_clients), 0);
  slot_mask_t drained = 0;
  for (int i = 0; i < n; ++i)
    if (ev[i].data.u64 < max_clients) drained |= slot_mask_t(1) << ev[i].data.u64;
  m_armed &= ~drained;  // one-shot: fired, so disarmed
  if (drained) m_masks.quiet.fetch_and(~drained);
}

// Under the clients' mutex. Arming checks the socket at once: a client that drained before its
// watch was armed is reported all the same.
void client_counter_t::arm_quiet() {
  for (slot_mask_t todo = m_masks.quiet.load() & ~m_masks.unwatched.load() & ~m_armed; todo; todo &= todo - 1) {
    const unsigned i = unsigned(__builtin_ctzll(todo));
    const int fd = m_slots[i].fd.load();
    if (fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLONESHOT;
    ev.data.u64 = i;
    if (::epoll_ctl(m_epoll_fd, EPOLL_CTL_MOD, fd, &ev) == 0) m_armed |= slot_mask_t(1) << i;
  }
}

void client_counter_t::accept_one() {
  const uint32_t id = m_next_id++;
  ipc::udcon_ptr_t con = ipc::udsrv_accept(m_server, false);
  if (!con) {
    // Out of descriptors, for instance: the listening socket stays readable; do not spin on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  std::lock_guard lock(m_clients_mutex);
  size_t slot = max_clients;
  for (size_t i = 0; i < max_clients && slot == max_clients; ++i)
    if (m_slots[i].fd.load() < 0) slot = i;
  if (slot == max_clients) {
    m_refused.fetch_add(1, std::memory_order_relaxed);
    if (!m_full_logged)
      shared::syslog_notice("vl_tarnel_io client_counter_t::accept - %zu plug-ins are connected: further connections are closed", max_clients);
    m_full_logged = true;
    return;  // `con` closes the connection
  }
  m_full_logged = false;
  // Failures leave the default buffer, or a slot that is retried in turn: slower, still served.
  const int sndbuf = client_send_buffer;
  [[maybe_unused]] const int b = ::setsockopt(con->fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  // Registered unarmed: the watch is armed only while the socket is full.
  epoll_event ev{};
  ev.events = EPOLLONESHOT;
  ev.data.u64 = slot;
  const bool watched = m_epoll_fd >= 0 && ::epoll_ctl(m_epoll_fd, EPOLL_CTL_ADD, con->fd, &ev) == 0;
  auto ep = std::make_shared<numbered_cmd_endpoint_t>(id, con->fd, con->fd, &m_sink, client_frame_size_max);
  ep->set_clear_cb([this](uint32_t cid) { remove(cid); });
  const slot_mask_t bit = slot_mask_t(1) << slot;
  m_armed &= ~bit;
  m_slots[slot].dropped.store(0);
  m_slots[slot].full.store(false);
  if (watched)
    m_masks.unwatched.fetch_and(~bit);
  else
    m_masks.unwatched.fetch_or(bit);
  m_slots[slot].fd.store(con->fd);
  m_masks.live.fetch_or(bit);
  m_clients[id] = client_t{con, ep, slot};
  ep->run_on_thread("ep_event_sink_thread");
}

// After this, no send uses the slot's descriptor: it may close.
void client_counter_t::release_slot(size_t slot) {
  const slot_mask_t bit = slot_mask_t(1) << slot;
  m_masks.live.fetch_and(~bit);
  const int fd = m_slots[slot].fd.exchange(-1);
  while (m_slots[slot].busy.load() != 0) std::this_thread::yield();
  // No send marks the slot quiet any more: the next client starts heard.
  m_masks.quiet.fetch_and(~bit);
  // Before the descriptor closes, so that no event of the old client names the slot of the next.
  if (fd >= 0 && !(m_masks.unwatched.load() & bit)) ::epoll_ctl(m_epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
}

// On the client's own reader thread: hands the entry to the removal queue, which destroys the
// endpoint (joining this thread) once this call has returned.
void client_counter_t::remove(uint32_t id) {
  auto gate = std::make_shared<std::mutex>();
  std::unique_lock gate_lock(*gate);
  uint64_t dropped = 0;
  {
    std::lock_guard lock(m_clients_mutex);
    auto it = m_clients.find(id);
    if (it == m_clients.end()) return;
    client_t c = std::move(it->second);
    m_clients.erase(it);
    release_slot(c.slot);
    slot_t& s = m_slots[c.slot];
    dropped = s.dropped.load();
    if (s.full.load()) {
      // Folded into the total before the client leaves the count, so that both tell the same.
      const uint64_t missed = m_sent.load() - s.full_at.load();
      dropped += missed;
      m_dropped_total.fetch_add(missed);
      s.full.store(false);
    }
    if (m_removal_queue)
      dispatch_async(m_removal_queue, [gate, ep = std::move(c.ep), con = std::move(c.con)]() mutable {
        std::lock_guard g(*gate);
        ep.reset();
        con.reset();
      });
  }
  if (dropped)
    shared::syslog_notice("vl_tarnel_io client_counter_t::remove - client %u missed %llu notifications (socket full)", id,
                          static_cast<unsigned long long>(dropped));
}

void client_counter_t::send_input_request() { send_frame(cmd_input_request); }
void client_counter_t::send_output_request() { send_frame(cmd_output_request); }

uint64_t client_counter_t::dropped_sends() const {
  uint64_t n = m_dropped_total.load(std::memory_order_relaxed);
  const uint64_t sent = m_sent.load(std::memory_order_relaxed);
  for (const slot_t& s : m_slots)
    if (s.fd.load(std::memory_order_acquire) >= 0 && s.full.load(std::memory_order_relaxed))
      n += sent - std::min(sent, s.full_at.load(std::memory_order_relaxed));
  return n;
}

void client_counter_t::send_frame(uint16_t opcode) {
  if (!m_ready.load(std::memory_order_relaxed)) return;
  slot_mask_t quiet = m_masks.quiet.load(std::memory_order_relaxed);
  // One unwatched full slot is retried per notification, the next after the last one retried.
  if (const slot_mask_t waiting = quiet & m_masks.unwatched.load(std::memory_order_relaxed)) {
    const unsigned r = unsigned(m_retry_next % max_clients);
    const slot_mask_t after = r ? waiting & (~slot_mask_t(0) << r) : waiting;
    const unsigned i = unsigned(__builtin_ctzll(after ? after : waiting));
    m_retry_next = i + 1;
    quiet &= ~(slot_mask_t(1) << i);
  }
  ipc::cmd_hdr_t frame{sizeof(ipc::cmd_hdr_t), opcode, 0, cmd_ticket_id_next()};
  const uint64_t seq = m_sent.load(std::memory_order_relaxed);
  uint64_t recovered = 0, full_sends = 0;
  slot_mask_t newly_quiet = 0;
  // The live bit is set after the slot's descriptor: a slot seen live shows its client's state.
  for (slot_mask_t todo = m_masks.live.load(std::memory_order_acquire) & ~quiet; todo; todo &= todo - 1) {
    const unsigned i = unsigned(__builtin_ctzll(todo));
    const slot_mask_t bit = slot_mask_t(1) << i;
    slot_t& s = m_slots[i];
    // Marked busy before the descriptor is read, so that a removal that cleared it waits for us.
    s.busy.fetch_add(1);
    const int fd = s.fd.load();
    if (fd >= 0) {
      const bool was_full = s.full.load(std::memory_order_relaxed);
      const ssize_t n = ::send(fd, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
      // The quiet bit changes under `busy`: a removal clears it only after this.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ++full_sends;
        m_masks.quiet.fetch_or(bit, std::memory_order_relaxed);
        newly_quiet |= bit;
        if (!was_full) {
          s.full_at.store(seq, std::memory_order_relaxed);
          s.full.store(true, std::memory_order_relaxed);
        }
      } else {
        if (was_full) {
          const uint64_t missed = seq - s.full_at.load(std::memory_order_relaxed);
          s.dropped.store(s.dropped.load(std::memory_order_relaxed) + missed, std::memory_order_relaxed);
          recovered += missed;
          s.full.store(false, std::memory_order_relaxed);
          m_masks.quiet.fetch_and(~bit, std::memory_order_relaxed);  // a retried unwatched slot
        }
        // A partial frame or a broken connection: end it; its reader sees the end and removes it.
        if (n != ssize_t(sizeof frame)) ::shutdown(fd, SHUT_RDWR);
      }
    }
    s.busy.fetch_sub(1);
  }
  // One write, and only when the accept thread has not been woken already: an eventfd never
  // blocks below its 2^64 - 2 bound.
  if ((newly_quiet & ~m_masks.unwatched.load(std::memory_order_relaxed)) && !m_wake_pending.exchange(true)) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(m_wake_fd, &one, sizeof one);
  }
  if (recovered) m_dropped_total.fetch_add(recovered, std::memory_order_relaxed);
  if (full_sends) m_full_sends.fetch_add(full_sends, std::memory_order_relaxed);
  m_sent.store(seq + 1, std::memory_order_relaxed);
}
