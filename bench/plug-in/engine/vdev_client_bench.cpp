// The virtual device client: (1) CPU time of both handlers for one 512-frame cycle with sinks that
// do nothing, beside a memcpy of the same frames; (2) the time from the driver's send of a
// notification to the start of the sink call, p50 and p99, beside a 12-byte ping over a bare socket
// pair read the same way (poll, then recv), both readers at the same priority.
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/shared/vl_tarnel_io_host.h"
#include "plug-in/engine/shared_data.h"
#include "shared/ipc/unix_domain_server.h"
#include "shared/threading_utils.h"

namespace {

uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

struct null_sink_t : audio_callback_it {
  void process_block(audio_callback_cx_t*) override {}
};

// Records the delay from the stamp the sender set to the call.
struct stamp_sink_t : audio_callback_it {
  std::atomic<uint64_t>* sent = nullptr;
  std::vector<double>* delays = nullptr;
  std::atomic<int> count{0};
  void process_block(audio_callback_cx_t*) override {
    const uint64_t t = now_ns();
    if (delays->size() < delays->capacity()) delays->push_back(double(t - sent->load()) / 1000.0);
    count.fetch_add(1);
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

void handlers_against_memcpy() {
  vl_tarnel_io_host_t host;
  host.set_sample_rate(44100.f);
  vl_tarnel_io_client_t client;
  null_sink_t sink;
  client.set_audio_callbacks(&sink, &sink);
  vl_tarnel_io_shm_t* s = host.shm();
  constexpr int cycles = 200000;
  const uint64_t a = now_ns();
  for (int k = 0; k < cycles; ++k) {
    const uint64_t t = uint64_t(k) * 512;
    vl_shm_field(s->in_sample_time).store(t);
    vl_shm_field(s->in_frames).store(512u);
    client.on_input_request();
    vl_shm_field(s->out_sample_time).store(t);
    vl_shm_field(s->out_frames).store(512u);
    client.on_output_request();
  }
  const double handlers_ns = double(now_ns() - a) / cycles;

  // The same frames moved by plain copies: 2 channels into the input rings, 2 out of the output rings.
  std::vector<float> src(4 * 512, 0.25f), dst(4 * 512);
  const uint64_t b = now_ns();
  for (int k = 0; k < cycles; ++k) {
    std::memcpy(dst.data(), src.data(), 4 * 512 * sizeof(float));
    asm volatile("" : : "r"(dst.data()) : "memory");
  }
  const double copy_ns = double(now_ns() - b) / cycles;
  std::printf("handlers, one 512-frame cycle: %.0f ns; memcpy of the same frames: %.0f ns; ratio %.1f\n", handlers_ns,
              copy_ns, handlers_ns / copy_ns);
}

void notification_latency() {
  constexpr int pings = 3000;
  const auto gap = std::chrono::microseconds(500);
  vl_tarnel_io_host_t host;
  host.set_sample_rate(44100.f);
  ipc::udsrv_ptr_t server = ipc::udsrv_create(vl_tarnel_io_socket_name());
  ipc::udcon_ptr_t con;
  std::thread acceptor([&] { con = ipc::udsrv_accept(server, false); });
  vl_tarnel_io_client_t client;
  acceptor.join();
  if (!con || !client.is_connected()) {
    std::printf("notification latency: no connection\n");
    return;
  }
  std::atomic<uint64_t> sent{0};
  std::vector<double> delays;
  delays.reserve(pings);
  stamp_sink_t sink;
  sink.sent = &sent;
  sink.delays = &delays;
  client.set_audio_callbacks(nullptr, &sink);
  vl_shm_field(host.shm()->in_frames).store(512u);
  vl_shm_field(host.shm()->sample_rate).store(44100.f);
  for (int k = 0; k < pings + 10; ++k) {
    if (k == 10) delays.clear();  // the first notifications raise the reader's priority
    const int before = sink.count.load();
    vl_shm_field(host.shm()->in_sample_time).store(uint64_t(k) * 512);
    ipc::cmd_hdr_t h{12, vl_tarnel_io_cmd_input_request, 0, 0};
    sent.store(now_ns());
    if (::send(con->fd, &h, sizeof h, MSG_NOSIGNAL) != ssize_t(sizeof h)) break;
    while (sink.count.load() == before) std::this_thread::yield();
    std::this_thread::sleep_for(gap);
  }
  client.set_audio_callbacks(nullptr, nullptr);

  // The bare ping: a reader at the same priority, poll then recv of 12 bytes.
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  std::atomic<uint64_t> ping_sent{0};
  std::atomic<int> got{0};
  std::vector<double> bare;
  bare.reserve(pings);
  std::thread reader([&] {
    shared::raise_thread_priority(0.25 * 512 / 44100.0, 0.0003, 0.001);
    char buf[12];
    for (int k = 0; k < pings + 10; ++k) {
      pollfd p{sv[1], POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      if (::recv(sv[1], buf, sizeof buf, MSG_WAITALL) != ssize_t(sizeof buf)) break;
      const uint64_t t = now_ns();
      if (k >= 10) bare.push_back(double(t - ping_sent.load()) / 1000.0);
      got.fetch_add(1);
    }
  });
  for (int k = 0; k < pings + 10; ++k) {
    const int before = got.load();
    char buf[12] = {};
    ping_sent.store(now_ns());
    if (::send(sv[0], buf, sizeof buf, MSG_NOSIGNAL) != ssize_t(sizeof buf)) break;
    while (got.load() == before) std::this_thread::yield();
    std::this_thread::sleep_for(gap);
  }
  reader.join();
  ::close(sv[0]);
  ::close(sv[1]);
  const double p50 = percentile(delays, 0.5), p99 = percentile(delays, 0.99);
  const double b50 = percentile(bare, 0.5), b99 = percentile(bare, 0.99);
  std::printf("send to handler: p50 %.1f us, p99 %.1f us; bare 12-byte ping: p50 %.1f us, p99 %.1f us; ratio p50 %.2f, p99 %.2f\n",
              p50, p99, b50, b99, b50 > 0 ? p50 / b50 : 0.0, b99 > 0 ? p99 / b99 : 0.0);
}

}  // namespace

int main() {
  const std::string instance = "bench" + std::to_string(getpid());
  setenv("TARNEL_IO_INSTANCE", instance.c_str(), 1);
  handlers_against_memcpy();
  notification_latency();
  ::shm_unlink(vl_tarnel_io_shm_name().c_str());
  return 0;
}
