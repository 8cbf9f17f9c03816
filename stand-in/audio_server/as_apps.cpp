/*
 * Connects applications on a socket to the driver's device as IO clients. One accept thread polls
 * the socket and an exit pipe, registers each new connection with the driver and starts a reader
 * thread that fills the app's sample queue. mix drains these queues, and send_input writes input
 * blocks back to the apps. A reader that ends marks its app as gone and deregisters the client;
 * the accept thread joins it later and drops the entry. m_mutex guards the list and each app's own
 * mutex its queue; mix takes them in that order.
 */
#include "stand-in/audio_server/as_apps.h"

#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "shared/ipc/cmd_hdr.h"
#include "shared/ipc/cmd_ticket_id.h"

namespace {
// Gathers exactly n bytes, since one recv may bring fewer. It gives false at the end of the stream
// or on an error other than an interrupted call.
bool read_all(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n) {
    const ssize_t r = ::recv(fd, b, n, 0);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
    b += r;
    n -= size_t(r);
  }
  return true;
}
}  // namespace

as_apps_t::as_apps_t(as_harness_t& h, const std::string& name, double rate, AudioObjectID device)
    : m_h(h), m_rate(rate), m_device(device) {
  try {
    m_server = ipc::udsrv_create(name);
    ipc::udsrv_chmod(m_server, 0666);
    if (::pipe2(m_exit, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Holds the largest frame send_input builds: 12 + 12 + 131072 = 131096 bytes.
    m_frame.resize(12 + 12 + 16384 * 8);
    m_accept = std::thread([this] { accept_loop(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "as_apps_t: %s\n", e.what());
    m_server.reset();
  }
}

as_apps_t::~as_apps_t() {
  if (m_exit[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t w = ::write(m_exit[1], &b, 1);
  }
  // Only after this join is the list swapped out, because the accept thread could still add an app
  // to it.
  if (m_accept.joinable()) m_accept.join();
  std::list<std::unique_ptr<app_t>> apps;
  {
    std::lock_guard lock(m_mutex);
    apps.swap(m_apps);
  }
  for (auto& a : apps) {
    // Makes a blocked recv return, so that the reader can end and be joined.
    if (a->con) ::shutdown(a->con->fd, SHUT_RDWR);
    if (a->reader.joinable()) a->reader.join();
  }
  for (int fd : m_exit)
    if (fd >= 0) ::close(fd);
  m_server.reset();
}

size_t as_apps_t::app_count() const {
  std::lock_guard lock(m_mutex);
  size_t n = 0;
  for (auto& a : m_apps) n += !a->gone.load();
  return n;
}

void as_apps_t::accept_loop() {
  try {
    pollfd fds[2] = {{m_exit[0], POLLIN, 0}, {ipc::udsrv_bound_socket(m_server), POLLIN, 0}};
    for (;;) {
      // Applications that left: their readers are joined and their connections closed here, out
      // of the list's lock (the IO thread takes it).
      std::list<std::unique_ptr<app_t>> gone;
      {
        std::lock_guard lock(m_mutex);
        for (auto it = m_apps.begin(); it != m_apps.end();) {
          // Taken before the splice, which moves the node, and the iterator with it, into the
          // other list.
          auto next = std::next(it);
          if ((*it)->gone.load()) gone.splice(gone.end(), m_apps, it);
          it = next;
        }
      }
      for (auto& a : gone)
        if (a->reader.joinable()) a->reader.join();
      gone.clear();
      fds[0].revents = fds[1].revents = 0;
      // The limit of 200 ms lets the loop come round to collect apps that left while nobody
      // connects.
      if (::poll(fds, 2, 200) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      if (!(fds[1].revents & POLLIN)) continue;
      ipc::udcon_ptr_t con = ipc::udsrv_accept(m_server, false);
      if (!con) {
        // Out of descriptors, for instance: the socket stays readable; do not spin on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      auto app = std::make_unique<app_t>();
      app->con = con;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(con->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) app->pid = cred.pid;
      // Stays valid after the move, as the list keeps the same object and only this thread, or the
      // destructor after joining it, removes entries.
      app_t* raw = app.get();
      {
        std::lock_guard lock(m_mutex);
        app->client_id = m_next_client++;
        m_apps.push_back(std::move(app));
      }
      // The client is added and started before its reader exists, so the reader's StopIO and
      // RemoveDeviceClient cannot come first.
      AudioServerPlugInClientInfo ci{raw->client_id, raw->pid, 1, nullptr};
      if (auto* d = m_h.drv()) {
        d->AddDeviceClient(m_h.ref(), m_device, &ci);
        d->StartIO(m_h.ref(), m_device, raw->client_id);
        m_h.io_started(raw->client_id);
      }
      raw->reader = std::thread([this, raw] { read_loop(raw); });
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "as_apps_t: accept loop: %s\n", e.what());
  }
}

void as_apps_t::read_loop(app_t* app) {
  try {
    const size_t cap = size_t(m_rate) * 2;  // one second of stereo frames
    std::vector<float> body;
    for (;;) {
      ipc::cmd_hdr_t hdr{};
      if (!read_all(app->con->fd, &hdr, sizeof hdr)) break;
      if (hdr.size < 12 || hdr.size > 12 + 4 + 16384u * 8) break;
      std::vector<uint8_t> b(hdr.size - 12);
      if (!read_all(app->con->fd, b.data(), b.size())) break;
      if (hdr.opcode != as_app_play || b.size() < 4) continue;
      uint32_t frames = 0;
      std::memcpy(&frames, b.data(), 4);
      // The count must match the body exactly: 512 frames need 4 + 4096 bytes. A frame that fails
      // is skipped, and the connection goes on because its bytes have been read.
      if (frames > 16384 || b.size() != 4 + size_t(frames) * 8) continue;
      body.resize(size_t(frames) * 2);
      std::memcpy(body.data(), b.data() + 4, body.size() * 4);
      std::lock_guard lock(app->mutex);
      for (float x : body) {
        // When the queue is full the newest samples are dropped, not the oldest.
        if (app->queue.size() >= cap) break;
        app->queue.push_back(x);
      }
    }
  } catch (...) {
  }
  app->gone = true;
  m_h.io_stopped(app->client_id);
  if (auto* d = m_h.drv()) {
    d->StopIO(m_h.ref(), m_device, app->client_id);
    AudioServerPlugInClientInfo ci{app->client_id, app->pid, 1, nullptr};
    d->RemoveDeviceClient(m_h.ref(), m_device, &ci);
  }
}

void as_apps_t::mix(uint64_t, uint32_t frames, float* out) {
  std::lock_guard lock(m_mutex);
  for (auto& a : m_apps) {
    if (a->gone.load()) continue;
    std::lock_guard al(a->mutex);
    const size_t n = std::min<size_t>(a->queue.size(), size_t(frames) * 2);
    for (size_t i = 0; i < n; ++i) {
      out[i] += a->queue.front();
      a->queue.pop_front();
    }
  }
}

void as_apps_t::send_input(uint64_t sample_time, uint32_t frames, const float* in) {
  frames = std::min<uint32_t>(frames, 16384);
  const uint32_t size = 12 + 12 + frames * 8;
  ipc::cmd_hdr_t hdr{size, as_app_input, 0, 0};
  std::lock_guard lock(m_mutex);
  for (auto& a : m_apps) {
    if (a->gone.load()) continue;
    hdr.ticket_id = cmd_ticket_id_next();
    std::memcpy(m_frame.data(), &hdr, 12);
    std::memcpy(m_frame.data() + 12, &sample_time, 8);
    std::memcpy(m_frame.data() + 20, &frames, 4);
    std::memcpy(m_frame.data() + 24, in, size_t(frames) * 8);
    const ssize_t n = ::send(a->con->fd, m_frame.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
    // After a partial send the app could no longer find the next header. A negative result, such
    // as a full socket, loses only this block.
    if (n >= 0 && n != ssize_t(size)) ::shutdown(a->con->fd, SHUT_RDWR);  // a cut frame ends the app
  }
}
