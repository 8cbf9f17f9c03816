// idle_clients_bench: 20000 back-to-back IO cycles, then paced IO cycles of the loaded module (512 frames at 44.1 kHz, 2 s each)
// with no client, then with 300 connections that never read (the driver keeps 64 of them):
// the IO step's p99 and max, their ratio to the run without clients, and what slowed the cycles
// (cycles that blocked against cycles the machine preempted). The two alternate for `rounds`
// rounds (first argument, default 5; the connections are closed between) so that a change in the
// load of a shared machine falls on both alike; the ratio line gives the median of the rounds'
// ratios. A second argument replaces the 300 connections (1: what one plug-in costs).
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <vector>

#include "driver/shared/tarnel_io_data.h"
#include "shared/ipc/unix_domain_connection.h"
#include "stand-in/audio_server/as_io.h"

namespace {
as_io_stats_t paced_run(as_harness_t& h) {
  as_io_t io(h);
  if (!io.start(as_io_t::options_t{})) return {};
  std::this_thread::sleep_for(std::chrono::seconds(2));
  io.stop();
  return io.stats();
}

// Back-to-back cycles: the IO step's own cost, without the machine's scheduling.
double step_ns(as_harness_t& h, int cycles) {
  std::vector<float> in(1024), out(1024, 0.1f);
  AudioServerPlugInIOCycleInfo info{};
  auto* d = h.drv();
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < cycles; ++k) {
    info.mInputTime.mSampleTime = info.mOutputTime.mSampleTime = double(uint64_t(k) * 512);
    d->DoIOOperation(h.ref(), 3, 4, 1, kAudioServerPlugInIOOperationReadInput, 512, &info, in.data(), nullptr);
    d->DoIOOperation(h.ref(), 3, 5, 1, kAudioServerPlugInIOOperationWriteMix, 512, &info, out.data(), nullptr);
  }
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()) / cycles;
}

void print(const char* what, const as_io_stats_t& s) {
  std::printf("%-22s cycles %6llu  p99 %8.2f us  max %8.2f us  late %llu  blocked %llu  preempted %llu\n", what,
              static_cast<unsigned long long>(s.io_cycles), s.p99_io_us, s.max_io_us,
              static_cast<unsigned long long>(s.late_cycles), static_cast<unsigned long long>(s.blocked_cycles),
              static_cast<unsigned long long>(s.preempted_cycles));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  char label[40];
  std::snprintf(label, sizeof label, "%d idle connections", connections);
  setenv("TARNEL_IO_INSTANCE", "idlebench", 0);
  ::shm_unlink(vl_tarnel_io_shm_name().c_str());
  as_harness_t h;
  if (!h.load(TARNEL_IO_BUNDLE) || h.initialize() != 0) {
    std::fprintf(stderr, "cannot load the module: %s\n", h.error().c_str());
    return 1;
  }
  std::vector<double> p99_ratios, max_ratios, step_ratios;
  size_t made = 0;
  for (int r = 0; r < rounds; ++r) {
    const double none_ns = step_ns(h, 20000);
    const as_io_stats_t none = paced_run(h);
    std::vector<ipc::udcon_ptr_t> idle;
    for (int i = 0; i < connections; ++i)
      if (auto c = ipc::udcln_connect(vl_tarnel_io_socket_name())) idle.push_back(c);
    made = idle.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // accepted or refused
    const double busy_ns = step_ns(h, 20000);
    const as_io_stats_t busy = paced_run(h);
    idle.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // removed
    std::printf("round %d\n", r + 1);
    print("no client", none);
    print(label, busy);
    std::printf("back-to-back IO step: %.0f ns alone, %.0f ns with %s\n", none_ns, busy_ns, label);
    p99_ratios.push_back(none.p99_io_us > 0 ? busy.p99_io_us / none.p99_io_us : 0.0);
    max_ratios.push_back(none.max_io_us > 0 ? busy.max_io_us / none.max_io_us : 0.0);
    step_ratios.push_back(busy_ns / none_ns);
  }
  std::printf("connections made %zu; over %d rounds, median p99 ratio (%d idle / none) %.3f; max ratio %.3f; back-to-back step ratio %.3f\n",
              made, rounds, connections, median(p99_ratios), median(max_ratios), median(step_ratios));
  ::shm_unlink(vl_tarnel_io_shm_name().c_str());
  return 0;
}
