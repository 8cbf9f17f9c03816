// idle_clients_bench [pairs]: paced IO cycles of the loaded module (512 frames at 44.1 kHz) in
// pairs of runs, 5 pairs unless told: 3 s with no client, then 3 s with 300 connections that never
// read (the driver keeps 64 of them), made afresh for every pair. The seconds in which the 300
// connect (the accept thread and 64 readers start, the sockets fill) are a run of their own.
// Figures are taken over the cycles in which the IO thread kept its core (a cycle that blocked or
// was preempted measures the machine, not the IO step), with the count of those left out; the
// p99 ratio of each pair, then the median over the pairs. Last, back-to-back cycles without the
// pacing, alone and with the connections.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "driver/shared/tarnel_io_data.h"
#include "shared/ipc/unix_domain_connection.h"
#include "stand-in/audio_server/as_io.h"
#include "shared/cmd_line.h"

namespace {
constexpr int connections = 300;

// Paced cycles for `seconds`; `during` runs on this thread once the IO has started.
as_io_stats_t paced_run(as_harness_t& h, double seconds, const std::function<void()>& during = {}) {
  as_io_t io(h);
  if (!io.start(as_io_t::options_t{})) return {};
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  if (during) during();
  std::this_thread::sleep_until(end);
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
  std::printf("  %-14s kept %4llu of %4llu cycles: p99 %7.2f us  max %7.2f us | all: p99 %7.2f us  max %7.2f us  blocked %llu  preempted %llu  late %llu\n",
              what, static_cast<unsigned long long>(s.kept_cycles), static_cast<unsigned long long>(s.io_cycles),
              s.p99_kept_us, s.max_kept_us, s.p99_io_us, s.max_io_us, static_cast<unsigned long long>(s.blocked_cycles),
              static_cast<unsigned long long>(s.preempted_cycles), static_cast<unsigned long long>(s.late_cycles));
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
}  // namespace

int main(int argc, char** argv) {
  int pairs = 5;
  try {
    if (argc > 2) throw shared::cmd_line_error_e("usage: idle_clients_bench [PAIRS]");
    if (argc > 1) pairs = static_cast<int>(shared::cmd_line_integer("PAIRS", argv[1], 1, 64));
  } catch (const shared::cmd_line_error_e& e) {
    std::fprintf(stderr, "idle_clients_bench: %s\n", e.what());
    return shared::cmd_line_usage_exit;
  }
  setenv("TARNEL_IO_INSTANCE", "idlebench", 0);
  ::shm_unlink(vl_tarnel_io_shm_name().c_str());
  as_harness_t h;
  if (!h.load(TARNEL_IO_BUNDLE) || h.initialize() != 0) {
    std::fprintf(stderr, "cannot load the module: %s\n", h.error().c_str());
    return 1;
  }
  std::vector<double> kept_ratios, all_ratios, connect_ratios, none_ns, idle_ns;
  std::vector<ipc::udcon_ptr_t> idle;
  for (int p = 0; p < pairs; ++p) {
    none_ns.push_back(step_ns(h, 20000));
    const as_io_stats_t none = paced_run(h, 3);
    idle.reserve(connections);
    const as_io_stats_t connect = paced_run(h, 1.5, [&] {
      for (int i = 0; i < connections; ++i)
        if (auto c = ipc::udcln_connect(vl_tarnel_io_socket_name())) idle.push_back(c);
    });
    const size_t made = idle.size();
    const as_io_stats_t busy = paced_run(h, 3);
    idle_ns.push_back(step_ns(h, 20000));
    idle.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the driver removes them
    kept_ratios.push_back(ratio(busy.p99_kept_us, none.p99_kept_us));
    all_ratios.push_back(ratio(busy.p99_io_us, none.p99_io_us));
    connect_ratios.push_back(ratio(connect.p99_kept_us, none.p99_kept_us));
    std::printf("pair %d (%zu connections made): p99 ratio %.3f (all cycles %.3f), max ratio %.3f\n", p + 1, made,
                kept_ratios.back(), all_ratios.back(), ratio(busy.max_kept_us, none.max_kept_us));
    print("no client", none);
    print("connecting", connect);
    print("300 idle", busy);
  }
  std::printf("median over %d pairs: p99 ratio (300 idle / none, kept cycles) %.3f; all cycles %.3f; while connecting %.3f\n",
              pairs, median(kept_ratios), median(all_ratios), median(connect_ratios));
  std::printf("back-to-back IO step (median): %.0f ns alone, %.0f ns with 300 idle connections (ratio %.3f)\n",
              median(none_ns), median(idle_ns), ratio(median(idle_ns), median(none_ns)));
  ::shm_unlink(vl_tarnel_io_shm_name().c_str());
  return 0;
}
