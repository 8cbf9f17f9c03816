// The Windows feeder's exchange of one device buffer with the plug-in, over the test ASIO driver
// on its free clock (480 frames at 48000 Hz) with the plug-in's side answering at once: the time
// the driver spends inside its buffer switch (stamped by the driver before and after the call),
// against the bare round trip of the same samples frame over a pipe between two threads of this
// process, measured in the same run. Prints figures; never fails.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/feeder/asio/samples_pipe_round_trip.h"
#include "shared/ipc/cmd_opcode.h"
#include "tests/feeder/asio/asio_feeder_peer.h"
#include "tests/feeder/asio/asio_test_config.h"

using namespace asio_test;
using bench_win::figures;

namespace {
constexpr uint32_t frames = 480, channels = 2;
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
  const auto bare = figures(bench_win::bare_round_trips("exchange_bench", 1000, frames, channels));
  const auto in = figures(inside);
  const double period_us = frames * 1e6 / 48000.0;
  std::printf("buffers: %zu of %u frames at 48000 Hz (period %.0f us)\n", inside.size(), frames, period_us);
  std::printf("inside the buffer switch: median %.1f us, p99 %.1f us\n", in.median, in.p99);
  std::printf("bare pipe round trip of the same frame: median %.1f us, p99 %.1f us\n", bare.median, bare.p99);
  std::printf("share of one period: median %.2f %%, p99 %.2f %%\n", 100 * in.median / period_us, 100 * in.p99 / period_us);
  std::printf("ratio switch / bare round trip (median): %.2f\n", bare.median > 0 ? in.median / bare.median : 0.0);
  return 0;
}
