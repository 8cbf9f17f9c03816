// Round trip of a synchronous request (send_r) against an echoing endpoint over a socket pair,
// beside a bare ping-pong of the same bytes over another socket pair measured in the same run.
// Prints the median of each and their ratio: what the endpoint adds on top of the kernel. Then
// how long a bounded request (send_r with a limit) to a peer that never replies takes to give up,
// beside a bare condition-variable wait for the same limit.
//   cmd_endpoint_bench [iterations]

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "shared/ipc/cmd_endpoint.h"
#include "shared/cmd_line.h"

namespace {

using clock_t_ = std::chrono::steady_clock;

bool write_bytes(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool read_bytes(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

double median_us(std::vector<double>& ns) {
  std::nth_element(ns.begin(), ns.begin() + ns.size() / 2, ns.end());
  return ns[ns.size() / 2] / 1000.0;
}

double bare_ping_pong(size_t frame_bytes, int iterations) {
  int sp[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) std::exit(1);
  std::thread echo([&] {
    std::vector<uint8_t> buf(frame_bytes);
    while (read_bytes(sp[1], buf.data(), frame_bytes) && write_bytes(sp[1], buf.data(), frame_bytes)) {
    }
  });
  std::vector<uint8_t> out(frame_bytes, 0x5A), in(frame_bytes);
  std::vector<double> ns;
  ns.reserve(static_cast<size_t>(iterations));
  for (int i = 0; i < iterations; ++i) {
    auto t0 = clock_t_::now();
    if (!write_bytes(sp[0], out.data(), frame_bytes) || !read_bytes(sp[0], in.data(), frame_bytes)) std::exit(1);
    ns.push_back(std::chrono::duration<double, std::nano>(clock_t_::now() - t0).count());
  }
  ::shutdown(sp[0], SHUT_RDWR);
  echo.join();
  ::close(sp[0]);
  ::close(sp[1]);
  return median_us(ns);
}

class quiet_sink_t : public ipc::cmd_endpoint_sink_it {
 public:
  void on_cmd(const ipc::cmd_hdr_t*, ipc::cmd_endpoint_t*) override {}
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}
};

// Answers every request on the reader thread with the same bytes, flagged as a reply.
class echo_sink_t : public ipc::cmd_endpoint_sink_it {
 public:
  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override {
    m_reply.assign(reinterpret_cast<const uint8_t*>(cmd), reinterpret_cast<const uint8_t*>(cmd) + cmd->size);
    reinterpret_cast<ipc::cmd_hdr_t*>(m_reply.data())->flags = ipc::cmd_flag_reply;
    ep->send(reinterpret_cast<const ipc::cmd_hdr_t*>(m_reply.data()));
  }
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}

 private:
  std::vector<uint8_t> m_reply;
};

double endpoint_round_trip(size_t frame_bytes, int iterations) {
  int sp[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) std::exit(1);
  quiet_sink_t client_sink;
  echo_sink_t peer_sink;
  std::vector<double> ns;
  {
    ipc::cmd_endpoint_t client(sp[0], sp[0], &client_sink);
    ipc::cmd_endpoint_t peer(sp[1], sp[1], &peer_sink);
    client.run_on_thread("bench_client");
    peer.run_on_thread("bench_peer");
    std::vector<uint8_t> req(frame_bytes, 0x5A);
    auto* hdr = reinterpret_cast<ipc::cmd_hdr_t*>(req.data());
    *hdr = {static_cast<uint32_t>(frame_bytes), 0x122, ipc::cmd_flag_sync, 0};
    ns.reserve(static_cast<size_t>(iterations));
    for (int i = 0; i < iterations; ++i) {
      hdr->ticket_id = cmd_ticket_id_next();
      auto t0 = clock_t_::now();
      if (!client.send_r(hdr)) std::exit(1);
      ns.push_back(std::chrono::duration<double, std::nano>(clock_t_::now() - t0).count());
    }
  }
  ::close(sp[0]);
  ::close(sp[1]);
  return median_us(ns);
}

// Median time a wait for `limit` takes: a bare condition-variable wait that nobody notifies.
double bare_wait_us(std::chrono::milliseconds limit, int iterations) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<double> ns;
  for (int i = 0; i < iterations; ++i) {
    std::unique_lock lock(m);
    auto t0 = clock_t_::now();
    cv.wait_for(lock, limit, [] { return false; });
    ns.push_back(std::chrono::duration<double, std::nano>(clock_t_::now() - t0).count());
  }
  return median_us(ns);
}

// Median time a bounded request takes to give up on a peer that reads it and never replies.
double bounded_give_up_us(std::chrono::milliseconds limit, int iterations) {
  int sp[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) std::exit(1);
  quiet_sink_t client_sink, peer_sink;
  std::vector<double> ns;
  {
    ipc::cmd_endpoint_t client(sp[0], sp[0], &client_sink);
    ipc::cmd_endpoint_t peer(sp[1], sp[1], &peer_sink);
    client.run_on_thread("bench_client");
    peer.run_on_thread("bench_peer");
    ipc::cmd_hdr_t hdr{sizeof(ipc::cmd_hdr_t), 0x122, ipc::cmd_flag_sync, 0};
    for (int i = 0; i < iterations; ++i) {
      hdr.ticket_id = cmd_ticket_id_next();
      auto t0 = clock_t_::now();
      if (client.send_r(&hdr, limit) != nullptr) std::exit(1);
      ns.push_back(std::chrono::duration<double, std::nano>(clock_t_::now() - t0).count());
    }
  }
  ::close(sp[0]);
  ::close(sp[1]);
  return median_us(ns);
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 20000;
  try {
    if (argc > 2) throw shared::cmd_line_error_e("usage: cmd_endpoint_bench [ITERATIONS]");
    if (argc > 1) iterations = static_cast<int>(shared::cmd_line_integer("ITERATIONS", argv[1], 100, 10000000));
  } catch (const shared::cmd_line_error_e& e) {
    std::fprintf(stderr, "cmd_endpoint_bench: %s\n", e.what());
    return shared::cmd_line_usage_exit;
  }
  std::printf("median round trip over a UNIX socket pair, %d iterations each\n", iterations);
  std::printf("%12s %14s %14s %8s\n", "frame bytes", "bare (us)", "send_r (us)", "ratio");
  for (size_t body : {0u, 64u, 1024u, 16384u, 262144u}) {
    const size_t frame = sizeof(ipc::cmd_hdr_t) + body;
    bare_ping_pong(frame, iterations / 10);  // warm-up
    const double bare = bare_ping_pong(frame, iterations);
    const double ep = endpoint_round_trip(frame, iterations);
    std::printf("%12zu %14.2f %14.2f %8.2f\n", frame, bare, ep, ep / bare);
  }
  const int waits = std::max(10, iterations / 1000);
  std::printf("\nmedian give-up of a bounded request, %d waits each\n", waits);
  std::printf("%12s %14s %14s %8s\n", "limit (ms)", "bare (us)", "send_r (us)", "ratio");
  for (int ms : {1, 10, 30}) {
    const auto limit = std::chrono::milliseconds(ms);
    const double bare = bare_wait_us(limit, waits);
    const double ep = bounded_give_up_us(limit, waits);
    std::printf("%12d %14.1f %14.1f %8.3f\n", ms, bare, ep, ep / bare);
  }
  return 0;
}
