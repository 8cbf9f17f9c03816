// How long a device buffer of the POSIX feeder takes to reach the plug-in: from the buffer's
// start on the stand-in device clock (the request's time field, monotonic nanoseconds) to its
// arrival on the plug-in's stream, and the feeder's request interval against the buffer period.
// Baseline: the same frame sent one way between two threads of this process over a socket pair.
// Prints figures; never fails.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "shared/io/fd_utils.h"
#include "shared/ipc/cmd_opcode.h"
#include "tests/feeder/feeder_child.h"

using namespace feeder_test;

namespace {

uint64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

struct figures_t {
  double median, p99, max;
};

figures_t figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

// One-way time of a frame of `bytes` between two threads over a socket pair, in microseconds.
std::vector<double> baseline(size_t bytes, int n) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  std::vector<double> out;
  std::thread echo([&] {
    std::vector<uint8_t> buf(bytes);
    for (int i = 0; i < n; ++i) {
      if (shared::fd_read_all(sv[1], buf.data(), static_cast<int>(bytes)) != static_cast<int>(bytes)) return;
      uint64_t sent;
      std::memcpy(&sent, buf.data() + 24, 8);
      out.push_back(static_cast<double>(now_ns() - sent) / 1000.0);
      shared::fd_write_all(sv[1], buf.data(), 16);
    }
  });
  std::vector<uint8_t> frame(bytes), ack(16);
  for (int i = 0; i < n; ++i) {
    const uint64_t t = now_ns();
    std::memcpy(frame.data() + 24, &t, 8);
    shared::fd_write_all(sv[0], frame.data(), static_cast<int>(bytes));
    shared::fd_read_all(sv[0], ack.data(), 16);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  echo.join();
  ::close(sv[0]);
  ::close(sv[1]);
  return out;
}

}  // namespace

int main() {
  const int frames = 64, channels = 2, n = 3000;
  temp_home_t home;
  home.write_devices(R"({"devices":[{"name":"Bench","inputs":2,"outputs":2,"sample_rate":48000,
    "buffer_size":64,"buffer_sizes":[64],"delay":64}]})");
  feeder_child_t f(home);
  std::mutex mutex;
  std::vector<double> delivery_us, interval_us;
  uint64_t last_time = 0;
  auto s = std::make_unique<stream_t>(unique_sock_name("bench"));
  s->answer = [&](const ipc::cmd_samples_t& req, uint64_t first) {
    const uint64_t arrived = now_ns();
    double t;
    std::memcpy(&t, &req.sample_time, 8);
    {
      std::lock_guard lock(mutex);
      delivery_us.push_back(static_cast<double>(arrived - static_cast<uint64_t>(t)) / 1000.0);
      if (last_time) interval_us.push_back((t - static_cast<double>(last_time)) / 1000.0);
      last_time = static_cast<uint64_t>(t);
    }
    return ramp_reply(req, first);
  };
  if (f.request(ipc::cmd_ad_start, {{"dev_id", "8192"}, {"sock_name", s->name}}) != json(true) || !s->accept()) {
    std::printf("samples_round_trip: the feeder did not start its device\n");
    return 0;
  }
  f.command(ipc::cmd_ad_stream_ready, 0, 1, {{"dev_id", "8192"}});
  eventually([&] { return s->requests >= n; });
  f.request(ipc::cmd_ad_stop_sync, {{"dev_id", "8192"}});
  f.bare(ipc::cmd_exit, 0, 2);
  f.wait_exit();

  std::lock_guard lock(mutex);
  const figures_t d = figures(delivery_us), i = figures(interval_us);
  const figures_t b = figures(baseline(32 + 4 * frames * channels, 2000));
  const double period_us = 1e6 * frames / 48000.0;
  std::printf("samples_round_trip: %zu buffers of %d frames x %d channels at 48000 Hz (period %.1f us)\n",
              delivery_us.size(), frames, channels, period_us);
  std::printf("  buffer start -> plug-in: median %.1f us, p99 %.1f us, max %.1f us\n", d.median, d.p99, d.max);
  std::printf("  baseline one-way socket pair: median %.1f us, p99 %.1f us (ratio of medians %.2f)\n", b.median,
              b.p99, d.median / b.median);
  std::printf("  request interval: median %.1f us, p99 %.1f us, max %.1f us (period %.1f us)\n", i.median, i.p99,
              i.max, period_us);
  return 0;
}
