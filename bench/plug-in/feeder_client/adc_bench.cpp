// Prints, in one run: the round trip of one samples request (2 channels of 128 frames, 2 wanted
// back) from the feeder's side of a device stream to the plug-in's stream thread and back, as the
// feeder's audio callback makes it (send_r on a command endpoint), and beside it a bare ping-pong
// of the same bytes over a socket pair between two threads. Median and 99th percentile of each,
// and their ratio.
//
// The feeder's control channel is played in-process by the scripted peer of the client's tests,
// so the plug-in side (ad_start, the listening socket, ad_event_sink_t with one callback) is the
// real one.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "shared/io/fd_utils.h"
#include "shared/ipc/cmd_endpoint.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_samples.h"
#include "shared/lgr.h"
#include "tests/plug-in/feeder_client/adc_peer.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr uint32_t frames = 128, channels = 2;
constexpr int warmup = 2000, rounds = 50000;

struct stats_t {
  double median_us, p99_us;
};

stats_t stats_of(std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

struct copy_callback_t : audio_callback_it {
  void process_block(audio_callback_cx_t* cx) override {
    for (int c = 0; c < cx->num_outputs && c < cx->num_inputs; ++c)
      std::copy(cx->inputs[c], cx->inputs[c] + cx->frames, cx->outputs[c]);
  }
};

struct null_sink_t : ipc::cmd_endpoint_sink_it {
  void on_cmd(const ipc::cmd_hdr_t*, ipc::cmd_endpoint_t*) override {}
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}
};

stats_t bench_stream() {
  scripted_peer_t peer;
  stream_peer_t stream;
  peer.on(ipc::cmd_ad_start, [&stream](const peer_frame_t& f) {
    stream.connect(f.body().at(ipc::cmd_key_sock_name).get<std::string>());
    return std::optional<ipc::json>(true);
  });
  peer.answer(ipc::cmd_ad_stop_sync, true);
  peer.answer(ipc::cmd_adm_enum, ipc::json::array({{{"dev_id", "1"}, {"sr", 48000}}}));
  auto dev = adm_enum(peer.adm, true).at(0);
  copy_callback_t cb;
  if (!ad_start(dev, &cb)) {
    std::fprintf(stderr, "ad_start failed\n");
    std::exit(1);
  }

  // The feeder's side: an endpoint over its connection, requests made with send_r.
  null_sink_t sink;
  ipc::cmd_endpoint_t feeder_ep(stream.fd(), stream.fd(), &sink);
  feeder_ep.run_on_thread("bench_feeder_rd");
  std::vector<float> in(size_t{frames} * channels, 0.25f);
  const float* ptrs[channels] = {in.data(), in.data() + frames};
  ipc::cmd_samples_t s;
  s.flags = ipc::cmd_flag_sync;
  s.frames = frames;
  s.channels = channels;
  s.out_channels = channels;
  auto request = ipc::cmd_samples_build(s, ptrs);
  auto* hdr = reinterpret_cast<ipc::cmd_hdr_t*>(request.data());

  std::vector<double> us;
  us.reserve(rounds);
  for (int i = 0; i < warmup + rounds; ++i) {
    hdr->ticket_id = cmd_ticket_id_next();
    const auto t0 = clock_type::now();
    const ipc::cmd_hdr_t* reply = feeder_ep.send_r(hdr);
    const auto t1 = clock_type::now();
    if (!reply || reply->ticket_id != hdr->ticket_id) {
      std::fprintf(stderr, "wrong reply at round %d\n", i);
      std::exit(1);
    }
    if (i >= warmup) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  feeder_ep.run_exit();
  ad_stop_sync(dev, &cb);
  return stats_of(us);
}

stats_t bench_socketpair() {
  const int size = static_cast<int>(ipc::cmd_samples_frame_size(frames, channels));
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  std::thread echo([&] {
    std::vector<uint8_t> buf(size);
    while (shared::fd_read_all(sv[1], buf.data(), size) == size)
      if (shared::fd_write_all(sv[1], buf.data(), size) != size) break;
  });
  std::vector<uint8_t> out(size, 1), back(size);
  std::vector<double> us;
  us.reserve(rounds);
  for (int i = 0; i < warmup + rounds; ++i) {
    const auto t0 = clock_type::now();
    shared::fd_write_all(sv[0], out.data(), size);
    shared::fd_read_all(sv[0], back.data(), size);
    const auto t1 = clock_type::now();
    if (i >= warmup) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  ::shutdown(sv[0], SHUT_RDWR);
  echo.join();
  ::close(sv[0]);
  ::close(sv[1]);
  return stats_of(us);
}

}  // namespace

int main() {
  lgr_init({"", "", lgr_lod_no, 0, false});  // the priority request may be refused: keep it quiet
  const stats_t stream = bench_stream();
  const stats_t bare = bench_socketpair();
  std::printf("samples round trip, %u channels x %u frames, %d rounds\n", channels, frames, rounds);
  std::printf("  feeder stream (send_r -> ad_event_sink_t -> reply): median %8.2f us  p99 %8.2f us\n",
              stream.median_us, stream.p99_us);
  std::printf("  bare socket-pair ping-pong, same bytes:              median %8.2f us  p99 %8.2f us\n",
              bare.median_us, bare.p99_us);
  std::printf("  ratio stream / bare:                                 median %8.2f     p99 %8.2f\n",
              stream.median_us / bare.median_us, stream.p99_us / bare.p99_us);
  return 0;
}
