#pragma once
// The bare round trip of one samples request frame (and its reply) over a pipe between two threads
// of this process: the floor the Windows device benchmarks compare their figures against.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/ipc/cmd_endpoint.h"
#include "shared/ipc/cmd_samples.h"
#include "shared/ipc/unix_domain_connection.h"
#include "shared/ipc/unix_domain_server.win32.h"

namespace bench_win {

struct figures_t {
  double median, p99;
};

inline figures_t figures(std::vector<double> v) {
  if (v.empty()) return {0, 0};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

inline double now_us() {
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

// n round trips of a request of `frames` frames of `channels` channels in and out, in microseconds;
// empty when the pipe could not be made.
inline std::vector<double> bare_round_trips(const char* what, int n, uint32_t frames, uint32_t channels) {
  const std::string name = std::string("tarnel_") + what + "_" + std::to_string(::GetCurrentProcessId());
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

}  // namespace bench_win
