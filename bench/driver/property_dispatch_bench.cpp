// property_dispatch_bench: GetPropertyData of the box's 'bxon' through the driver reference of
// the loaded module (validation, lookup, object) against the same object class's
// get_property_data called directly in-process; and the task-queue hop (dispatch_async -> run)
// p50/p99 against a plain std::function call. Prints both figures and their ratios.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "shared/driver/vl_box.h"
#include "shared/driver/vl_driver.h"
#include "shared/driver/vl_plugin.h"
#include "stand-in/audio_server/as_harness.h"

namespace {
// Holds just a plug-in and a box built in this process, so that the direct call reaches a box
// object without going through the module; the overrides do nothing and return 0.
class bench_driver_t : public vl_driver_t {
 public:
  bench_driver_t() {
    driver_instance = this;
    m_plugin = std::make_shared<vl_plugin_t>("plugin");
    m_box = std::make_shared<vl_box_t>("box");
  }
  OSStatus initialize(AudioServerPlugInDriverRef, AudioServerPlugInHostRef) override { return 0; }
  OSStatus device_configuration_change(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*) override { return 0; }
};

uint64_t now_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
// Takes a copy, so the caller's samples keep their order. With 20000 samples p = 0.99 picks index
// 19800; the min keeps p = 1 on the last element. v must not be empty, since size() - 1 would
// wrap.
double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}
}  // namespace

int main() {
  constexpr int reps = 1000000;
  as_harness_t h;
  if (!h.load(TARNEL_IO_BUNDLE) || h.initialize() != 0) {
    std::fprintf(stderr, "cannot load the module: %s\n", h.error().c_str());
    return 1;
  }
  const AudioObjectPropertyAddress a{kAudioBoxPropertyAcquired, kAudioObjectPropertyScopeGlobal, 0};
  UInt32 v = 0, sz = 0;
  auto* d = h.drv();
  uint64_t t0 = now_ns();
  for (int i = 0; i < reps; ++i) d->GetPropertyData(h.ref(), 2, 0, &a, 0, nullptr, 4, &sz, &v);
  const double t_ref = double(now_ns() - t0) / reps;

  bench_driver_t local;
  auto box = local.get_box();
  t0 = now_ns();
  for (int i = 0; i < reps; ++i) box->get_property_data(nullptr, box->get_id(), 0, &a, 0, nullptr, 4, &sz, &v);
  const double t_direct = double(now_ns() - t0) / reps;

  dispatch_queue_t q = dispatch_queue_create("bench", nullptr);
  std::vector<double> hop, call;
  std::atomic<uint64_t> ran{0};
  for (int i = 0; i < 20000; ++i) {
    const uint64_t s = now_ns();
    dispatch_async(q, [&ran] { ran.store(now_ns(), std::memory_order_release); });
    uint64_t r;
    // The stamp is taken inside the task, so the time this loop needs to notice it is not counted.
    // The exchange also puts ran back to 0, which means "not run yet", so the next round cannot
    // take an old stamp for its own.
    while ((r = ran.exchange(0, std::memory_order_acquire)) == 0) {
    }
    hop.push_back(double(r - s));
  }
  dispatch_release(q);
  std::function<void()> fn = [&ran] { ran.store(now_ns(), std::memory_order_release); };
  for (int i = 0; i < 20000; ++i) {
    const uint64_t s = now_ns();
    // Runs on this thread, so the stamp is in place when fn returns and no wait or reset is
    // needed; the figure includes a clock read, as the hop does.
    fn();
    call.push_back(double(ran.load() - s));
  }
  h.unload();
  std::printf("GetPropertyData 'bxon' through the driver reference: %.1f ns; direct get_property_data: %.1f ns; ratio %.2f\n",
              t_ref, t_direct, t_ref / t_direct);
  // The divisor is held at 1 ns or more, because a plain call can measure 0 on a coarse clock: a
  // 3000 ns hop over 0 then prints 3000.
  std::printf("task-queue hop: p50 %.0f ns, p99 %.0f ns; std::function call: p50 %.0f ns, p99 %.0f ns; ratio p50 %.0f, p99 %.0f\n",
              pct(hop, 0.5), pct(hop, 0.99), pct(call, 0.5), pct(call, 0.99), pct(hop, 0.5) / std::max(1.0, pct(call, 0.5)),
              pct(hop, 0.99) / std::max(1.0, pct(call, 0.99)));
  return 0;
}
