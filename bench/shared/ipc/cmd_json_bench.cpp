// What the JSON layer adds to a request: cmd_json_endpoint_t::send_r (serialise, frame, parse the
// reply) against the command endpoint's send_r of the same bytes, prebuilt, over one socket pair.
// And what the samples check and reply header cost per block, against a memcpy of the block.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shared/ipc/cmd_json_endpoint.h"
#include "shared/ipc/cmd_samples.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Answers every request with the reply "48000.0" under the request's ticket.
struct echo_sink_t : ipc::cmd_endpoint_sink_it {
  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override {
    const ipc::cmd_json_frame_t reply = ipc::cmd_json_build(static_cast<ipc::cmd_opcode_t>(cmd->opcode),
                                                            ipc::cmd_flag_reply, cmd->ticket_id, ipc::json(48000.0));
    ep->send(reply.hdr);
  }
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}
};

struct idle_sink_t : ipc::cmd_json_endpoint_sink_t {
  void on_cmd_json(const ipc::cmd_hdr_t*, const ipc::json&, ipc::cmd_json_endpoint_t*) override {}
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}
};

double median_ns(std::vector<double>& v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

template <typename F>
double median_of(int n, F&& f) {
  std::vector<double> t(n);
  for (int i = 0; i < n; ++i) {
    const auto t0 = clock_type::now();
    f();
    t[i] = std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
  }
  return median_ns(t);
}

}  // namespace

int main() {
  constexpr int kRounds = 20000;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 1;
  echo_sink_t echo;
  idle_sink_t idle;
  {
    ipc::cmd_endpoint_t peer(fds[1], fds[1], &echo);
    ipc::cmd_json_endpoint_t ep(fds[0], fds[0], &idle);
    peer.run_on_thread("bench_peer");
    ep.run_on_thread("bench_ep");

    const ipc::json body = {{"dev_id", "8192"}};
    const ipc::cmd_json_frame_t prebuilt = ipc::cmd_json_build(ipc::cmd_ad_sample_rate, ipc::cmd_flag_sync, 0, body);
    for (int i = 0; i < 1000; ++i) ep.send_r(ipc::cmd_ad_sample_rate, body);  // warm up
    const double raw = median_of(kRounds, [&] {
      prebuilt.hdr->ticket_id = cmd_ticket_id_next();
      ep.cmd_endpoint_t::send_r(prebuilt.hdr);
    });
    const double with_json = median_of(kRounds, [&] { ep.send_r(ipc::cmd_ad_sample_rate, body); });
    std::printf("cmd_ad_sample_rate round trip, median of %d: json send_r %.0f ns, raw send_r %.0f ns, ratio %.2f\n",
                kRounds, with_json, raw, with_json / raw);
  }
  close(fds[0]);
  close(fds[1]);

  // One block of 512 frames, 2 channels in and out: check the request, write the reply header.
  const std::vector<float> ch(512, 0.25f);
  const float* in[] = {ch.data(), ch.data()};
  const ipc::cmd_samples_t request{.flags = ipc::cmd_flag_sync, .ticket_id = 1, .frames = 512, .channels = 2,
                                   .out_channels = 2};
  const std::vector<uint8_t> frame = ipc::cmd_samples_build(request, in);
  std::vector<uint8_t> reply(frame.size()), copy(frame.size());
  volatile uint32_t sink = 0;
  constexpr int kBlocks = 200000;
  const double check = median_of(kBlocks, [&] {
    ipc::cmd_samples_t got;
    ipc::cmd_samples_check(reinterpret_cast<const ipc::cmd_hdr_t*>(frame.data()), &got);
    ipc::cmd_samples_write(reply.data(), reply.size(), ipc::cmd_samples_reply_of(got));
    sink = sink + got.frames;
  });
  const double memcpy_ns = median_of(kBlocks, [&] {
    std::memcpy(copy.data(), frame.data(), frame.size());
    sink = sink + copy[5];
  });
  std::printf("samples block 512x2, median of %d: check + reply header %.0f ns, memcpy of the block %.0f ns, "
              "ratio %.2f\n",
              kBlocks, check, memcpy_ns, check / memcpy_ns);
  return 0;
}
