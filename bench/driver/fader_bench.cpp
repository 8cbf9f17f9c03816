// fader_bench: the gain ramp on 512 frames x 2 channels against its plain baselines: a gain of
// exactly 1 against a memcpy of the block, a steady 0.5 against a plain multiply loop, and a
// ramping block against a steady one. Prints ns per block and the three ratios.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shared/driver/vl_fader.h"

namespace {
template <class F>
double ns_per(int reps, F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
}
volatile float g_sink;
}  // namespace

int main() {
  constexpr uint32_t n = 512, ch = 2;
  constexpr int reps = 200000;
  std::vector<float> a(n * ch, 0.3f), b(n * ch);
  vl_fader_t unity{30.f, 1.f, 0, 1.f};
  const double t_unity = ns_per(reps, [&] { unity.apply_volume(a.data(), 1.f, ch, n, 44100.f); g_sink = a[7]; });
  const double t_memcpy = ns_per(reps, [&] { std::memcpy(b.data(), a.data(), a.size() * 4); g_sink = b[7]; });
  vl_fader_t half{30.f, 0.5f, 0, 0.5f};
  const double t_half = ns_per(reps, [&] {
    half.apply_volume(a.data(), 0.5f, ch, n, 44100.f);
    a[0] = 0.3f;
    g_sink = a[7];
  });
  const double t_mul = ns_per(reps, [&] {
    for (auto& x : a) x *= 0.5f;
    a[0] = 0.3f;
    g_sink = a[7];
  });
  vl_fader_t ramp{30.f, 0.f, 0, 0.f};
  float target = 1.f;
  const double t_ramp = ns_per(reps, [&] {
    if (ramp.step == 0) target = target == 1.f ? 0.f : 1.f;  // always ramping
    ramp.apply_volume(a.data(), target, ch, n, 44100.f);
    a[0] = 0.3f;
    g_sink = a[7];
  });
  std::printf("apply_volume 512x2: unity %.1f ns, memcpy %.1f ns, ratio %.3f\n", t_unity, t_memcpy, t_unity / t_memcpy);
  std::printf("apply_volume 512x2: steady 0.5 %.1f ns, multiply loop %.1f ns, ratio %.3f\n", t_half, t_mul, t_half / t_mul);
  std::printf("apply_volume 512x2: ramping %.1f ns, steady %.1f ns, ratio %.3f\n", t_ramp, t_half, t_ramp / t_half);
  return 0;
}
