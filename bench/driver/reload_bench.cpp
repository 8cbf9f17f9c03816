// reload_bench: 200 rounds of load, initialise and unload of the module, against 200 rounds of the
// bare dlopen and dlclose of the same file: the median and worst round of each, and their ratio.
// A wait built into loading or unloading (a thread that only leaves at its next period) shows here.
#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "driver/shared/tarnel_io_data.h"
#include "stand-in/audio_server/as_harness.h"

namespace {
struct figures_t {
  double median_ms = 0, worst_ms = 0;
};

figures_t rounds(int n, const std::function<bool()>& round) {
  std::vector<double> ms;
  for (int k = 0; k < n; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!round()) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}
}  // namespace

int main() {
  setenv("TARNEL_IO_INSTANCE", "reloadbench", 0);
  ::shm_unlink(vl_tarnel_io_shm_name().c_str());
  std::string path;
  {
    as_harness_t h;
    if (!h.load(TARNEL_IO_BUNDLE)) {
      std::fprintf(stderr, "cannot load the module: %s\n", h.error().c_str());
      return 1;
    }
    path = h.module_path();
    h.unload();
  }
  const figures_t bare = rounds(200, [&] {
    void* m = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return m != nullptr && ::dlclose(m) == 0;
  });
  const figures_t full = rounds(200, [] {
    as_harness_t h;
    return h.load(TARNEL_IO_BUNDLE) && h.initialize() == 0 && h.unload();
  });
  std::printf("dlopen/dlclose:             median %7.2f ms  worst %7.2f ms\n", bare.median_ms, bare.worst_ms);
  std::printf("load/initialise/unload:     median %7.2f ms  worst %7.2f ms\n", full.median_ms, full.worst_ms);
  std::printf("median ratio (module round / bare dlopen) %.1f\n", bare.median_ms > 0 ? full.median_ms / bare.median_ms : 0.0);
  ::shm_unlink(vl_tarnel_io_shm_name().c_str());
  return 0;
}
