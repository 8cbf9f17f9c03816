// The POSIX form of client_counter_t: the accept loop waits in poll() on its exit pipe and the
// listening descriptor.
#include "driver/shared/client_counter.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
  m_server.reset();
}

size_t client_counter_t::client_count() const {
  std::lock_guard lock(m_clients_mutex);
  return m_clients.size();
}

void client_counter_t::accept_loop() {
  try {
    pollfd fds[2] = {{m_exit_rd, POLLIN, 0}, {m_listen_fd, POLLIN, 0}};
    for (;;) {
      fds[0].revents = fds[1].revents = 0;
      const int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        shared::syslog_notice("vl_tarnel_io client_counter_t::accept_loop - poll failed, errno: %d; accepting ends", errno);
        return;
      }
      if (fds[0].revents) return;
      if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        shared::syslog_notice("vl_tarnel_io client_counter_t::accept_loop - the listening socket failed; accepting ends");
        return;
      }
      if (fds[1].revents & POLLIN) accept_one();
    }
  } catch (const std::exception& e) {
    shared::syslog_notice("vl_tarnel_io client_counter_t::accept_loop - %s", e.what());
  } catch (...) {
    shared::syslog_notice("vl_tarnel_io client_counter_t::accept_loop - unknown exception");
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
  auto ep = std::make_shared<numbered_cmd_endpoint_t>(id, con->fd, con->fd, &m_sink, client_frame_size_max);
  ep->set_clear_cb([this](uint32_t cid) { remove(cid); });
  m_slots[slot].dropped.store(0);
  m_slots[slot].skip.store(0);
  m_slots[slot].fd.store(con->fd);
  m_clients[id] = client_t{con, ep, slot};
  ep->run_on_thread("ep_event_sink_thread");
}

// After this, no send uses the slot's descriptor: it may close.
void client_counter_t::release_slot(size_t slot) {
  m_slots[slot].fd.store(-1);
  while (m_slots[slot].busy.load() != 0) std::this_thread::yield();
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
    dropped = m_slots[c.slot].dropped.load();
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

void client_counter_t::send_frame(uint16_t opcode) {
  if (!m_ready.load(std::memory_order_relaxed)) return;
  ipc::cmd_hdr_t frame{sizeof(ipc::cmd_hdr_t), opcode, 0, cmd_ticket_id_next()};
  for (slot_t& s : m_slots) {
    // Marked busy before the descriptor is read, so that a removal that cleared it waits for us.
    s.busy.fetch_add(1);
    const int fd = s.fd.load();
    const uint32_t skip = fd >= 0 ? s.skip.load(std::memory_order_relaxed) : 0;
    if (skip) {
      s.skip.store(skip - 1, std::memory_order_relaxed);
      s.dropped.fetch_add(1, std::memory_order_relaxed);
      m_dropped_total.fetch_add(1, std::memory_order_relaxed);
    } else if (fd >= 0) {
      const ssize_t n = ::send(fd, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        s.skip.store(full_skip, std::memory_order_relaxed);
        s.dropped.fetch_add(1, std::memory_order_relaxed);
        m_dropped_total.fetch_add(1, std::memory_order_relaxed);
      } else if (n != ssize_t(sizeof frame)) {
        // A partial frame or a broken connection: end it; its reader sees the end and removes it.
        ::shutdown(fd, SHUT_RDWR);
      }
    }
    s.busy.fetch_sub(1);
  }
}
