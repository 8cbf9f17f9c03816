// idle_clients_bench: 20000 back-to-back IO cycles, then paced IO cycles of the loaded module (512 frames at 44.1 kHz, 3 s each)
// with no client, then with 300 connections that never read (the driver keeps 64 of them):
// the IO step's p99 and max, their ratio to the run without clients, and what slowed the cycles
// (cycles that blocked against cycles the machine preempted).
#include <sys/mman.h>

#include <chrono>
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
  std::this_thread::sleep_for(std::chrono::seconds(3));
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
}  // namespace

int main() {
  setenv("TARNEL_IO_INSTANCE", "idlebench", 0);
  ::shm_unlink(vl_tarnel_io_shm_name().c_str());
  as_harness_t h;
  if (!h.load(TARNEL_IO_BUNDLE) || h.initialize() != 0) {
    std::fprintf(stderr, "cannot load the module: %s\n", h.error().c_str());
    return 1;
  }
  const double none_ns = step_ns(h, 20000);
  const as_io_stats_t none = paced_run(h);
  std::vector<ipc::udcon_ptr_t> idle;
  for (int i = 0; i < 300; ++i)
    if (auto c = ipc::udcln_connect(vl_tarnel_io_socket_name())) idle.push_back(c);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // accepted or refused
  const double busy_ns = step_ns(h, 20000);
  const as_io_stats_t busy = paced_run(h);
  print("no client", none);
  print("300 idle connections", busy);
  std::printf("connections made %zu; p99 ratio (300 idle / none) %.3f; max ratio %.3f\n", idle.size(),
              none.p99_io_us > 0 ? busy.p99_io_us / none.p99_io_us : 0.0, none.max_io_us > 0 ? busy.max_io_us / none.max_io_us : 0.0);
  std::printf("back-to-back IO step: %.0f ns alone, %.0f ns with 300 idle connections (ratio %.3f)\n", none_ns, busy_ns,
              busy_ns / none_ns);
  idle.clear();
  ::shm_unlink(vl_tarnel_io_shm_name().c_str());
  return 0;
}
