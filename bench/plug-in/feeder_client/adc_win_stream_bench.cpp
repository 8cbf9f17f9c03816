// The Windows feeder client's device stream end to end: one 480-frame buffer of 2 inputs and 2
// outputs of the test ASIO driver (free clock, 48000 Hz) through the real tarnel-feeder.exe to the
// client's callback, which answers at once, and back into the driver. The driver stamps the time
// it spends inside its buffer switch. Beside it, the bare round trip of the same samples frame
// over a pipe between two threads of this process, measured in the same run. Prints figures;
// never fails.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/feeder/asio/samples_pipe_round_trip.h"
#include "plug-in/feeder_client/adc.pipe.h"
#include "tests/feeder/asio/asio_feeder_peer.h"
#include "tests/feeder/asio/asio_test_config.h"
#include "tests/plug-in/feeder_client/adc_win_fixture.h"

namespace {

constexpr uint32_t frames = 480, channels = 2;

struct listener_t : asio::audio_device_change_it {};

// [device thread] copies the inputs to the outputs; never blocks or allocates.
struct copy_callback_t : asio::audio_callback_it {
  void process_block(asio::audio_callback_cx_t* cx) override {
    for (int c = 0; c < cx->num_outputs && c < cx->num_inputs; ++c)
      std::copy(cx->inputs[c], cx->inputs[c] + cx->frames, cx->outputs[c]);
  }
};

// The driver's switch durations of a stream started through the client, in microseconds; empty
// (with a line saying why) when the stream could not be run.
std::vector<double> stream_round_trips(const std::wstring& key) {
  asio_test::driver_stats_t stats(key);
  adc_win_test::feeder_of_the_build_t feeder_path;
  auto adm = asio::adm_create();
  if (!adm) {
    std::printf("adc_win_stream_bench: the feeder did not start\n");
    return {};
  }
  listener_t keep;
  asio::adm_subscribe(adm, &keep);
  std::shared_ptr<asio::ad_cx_t> dev;
  for (const auto& d : asio::adm_enum(adm, false))
    if (asio::ad_name(d) == asio_test::utf8(key)) dev = d;
  copy_callback_t callback;
  std::vector<double> out;
  if (!dev || !asio::ad_start(dev, &callback)) {
    std::printf("adc_win_stream_bench: the device did not start\n");
  } else {
    ::Sleep(3000);
    asio::ad_stop_sync(dev, &callback);
    const LONGLONG written = stats->durations;
    const LONGLONG n = std::min<LONGLONG>(written, test_asio_durations);
    for (LONGLONG i = 0; i < n; ++i) out.push_back(double(stats->inside_ns[i]) / 1000.0);
  }
  asio::adm_unsubscribe(adm, &keep);
  return out;
}

}  // namespace

int main() {
  asio_test::clear_registry();
  const std::wstring key = asio_test::unique_key("stream_bench");
  asio_test::register_driver(key, test_asio_clsid_text(0), nullptr,
                             asio_test::with(asio_test::loopback_config(asio_test::utf8(key)),
                                             ipc::json{{"clock", "free"}}));
  const auto stream_us = stream_round_trips(key);
  asio_test::clear_registry();
  if (stream_us.empty()) return 0;
  const auto stream = bench_win::figures(stream_us);
  const auto bare = bench_win::figures(bench_win::bare_round_trips("stream_bench", 1000, frames, channels));
  std::printf("buffers: %zu of %u frames, %u in / %u out, at 48000 Hz (period %.0f us)\n", stream_us.size(), frames,
              channels, channels, frames * 1e6 / 48000.0);
  std::printf("driver -> feeder -> client callback -> driver: median %.1f us, p99 %.1f us\n", stream.median,
              stream.p99);
  std::printf("bare pipe round trip of the same frame: median %.1f us, p99 %.1f us\n", bare.median, bare.p99);
  std::printf("ratio stream / bare round trip: median %.2f, p99 %.2f\n",
              bare.median > 0 ? stream.median / bare.median : 0.0, bare.p99 > 0 ? stream.p99 / bare.p99 : 0.0);
  return 0;
}
