// The Windows feeder's exchange of one device buffer with the plug-in, over the test ASIO driver
// on its free clock (480 frames at 48000 Hz) with the plug-in's side answering at once: the time
// the driver spends inside its buffer switch (stamped by the driver before and after the call),
// against the bare round trip of the same samples frame over a pipe between two threads of this
// process, measured in the same run. Prints figures; never fails.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shared/ipc/cmd_endpoint.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/ipc/cmd_samples.h"
#include "shared/ipc/unix_domain_connection.h"
#include "shared/ipc/unix_domain_server.win32.h"
#include "tests/feeder/asio/asio_feeder_peer.h"
#include "tests/feeder/asio/asio_test_config.h"

using namespace asio_test;

namespace {

constexpr uint32_t frames = 480, channels = 2;

struct figures_t {
  double median, p99;
};

figures_t figures(std::vector<double> v) {
  if (v.empty()) return {0, 0};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

double now_us() {
  LARGE_INTEGER f, c;
  ::QueryPerformanceFrequency(&f);
  ::QueryPerformanceCounter(&c);
  return double(c.QuadPart) * 1e6 / double(f.QuadPart);
}

struct echo_sink_t : ipc::cmd_endpoint_sink_it {
  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override {
    ipc::cmd_samples_t s;
    if (ipc::cmd_samples_check(cmd, &s) != ipc::cmd_samples_error_e::none) return;
    auto reply = ipc::cmd_samples_build(ipc::cmd_samples_reply_of(s), nullptr);
    try {
      ep->send(reinterpret_cast<const ipc::cmd_hdr_t*>(reply.data()));
    } catch (...) {
    }
  }
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}
};

struct idle_sink_t : ipc::cmd_endpoint_sink_it {
  void on_cmd(const ipc::cmd_hdr_t*, ipc::cmd_endpoint_t*) override {}
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}
};

// Round trips of the request frame between two threads over one pipe, in microseconds.
std::vector<double> bare_round_trips(int n) {
  const std::string name = "tarnel_exchange_bench_" + std::to_string(::GetCurrentProcessId());
  auto server = ipc::udsrv_create(name);
  if (!server) return {};
  ipc::udsrv_expect_client(server, ::GetCurrentProcessId());
  auto client = ipc::udcln_connect(name);
  auto accepted = ipc::udsrv_accept(server, true);
  if (!client || !accepted) return {};
  echo_sink_t echo;
  idle_sink_t idle;
  ipc::cmd_endpoint_t far_end(ipc::udcon_fd(accepted), ipc::udcon_fd(accepted), &echo);
  ipc::cmd_endpoint_t near_end(ipc::udcon_fd(client), ipc::udcon_fd(client), &idle);
  far_end.run_on_thread("bench-echo");
  near_end.run_on_thread("bench-near");
  ipc::cmd_samples_t req;
  req.flags = ipc::cmd_flag_sync;
  req.frames = frames;
  req.channels = channels;
  req.out_channels = channels;
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    req.ticket_id = 5000 + uint32_t(i);
    auto frame = ipc::cmd_samples_build(req, nullptr);
    const double t0 = now_us();
    if (!near_end.send_r(reinterpret_cast<const ipc::cmd_hdr_t*>(frame.data()))) break;
    out.push_back(now_us() - t0);
  }
  near_end.run_exit();
  far_end.run_exit();
  return out;
}

}  // namespace

int main() {
  clear_registry();
  const std::wstring key = unique_key("bench");
  register_driver(key, test_asio_clsid_text(0), nullptr,
                  with(loopback_config(utf8(key)), ipc::json{{"clock", "free"}}));
  driver_stats_t stats(key);
  std::vector<double> inside;
  {
    feeder_peer_t peer;
    if (!peer.ok()) {
      std::printf("feeder_exchange_bench: the feeder did not start\n");
      return 0;
    }
    std::string id;
    for (const auto& d : peer.request(ipc::cmd_adm_enum, ipc::json{{"input", true}}))
      if (d.at("name") == utf8(key)) id = d.at("dev_id");
    device_stream_t stream(peer);
    if (!stream.start(id)) {
      std::printf("feeder_exchange_bench: the device did not start\n");
      return 0;
    }
    stream.stream_ready(id);
    ::Sleep(3000);
    stream.stop(id);
    const LONGLONG written = stats->durations;
    const LONGLONG n = std::min<LONGLONG>(written, test_asio_durations);
    for (LONGLONG i = 0; i < n; ++i) inside.push_back(double(stats->inside_ns[i]) / 1000.0);
    peer.exit_feeder();
  }
  clear_registry();
  const auto bare = figures(bare_round_trips(1000));
  const auto in = figures(inside);
  const double period_us = frames * 1e6 / 48000.0;
  std::printf("buffers: %zu of %u frames at 48000 Hz (period %.0f us)\n", inside.size(), frames, period_us);
  std::printf("inside the buffer switch: median %.1f us, p99 %.1f us\n", in.median, in.p99);
  std::printf("bare pipe round trip of the same frame: median %.1f us, p99 %.1f us\n", bare.median, bare.p99);
  std::printf("share of one period: median %.2f %%, p99 %.2f %%\n", 100 * in.median / period_us, 100 * in.p99 / period_us);
  std::printf("ratio switch / bare round trip (median): %.2f\n", bare.median > 0 ? in.median / bare.median : 0.0);
  return 0;
}
