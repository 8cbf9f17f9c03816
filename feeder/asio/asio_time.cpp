/*
 * Derives a buffer switch's time record and period from the sample rate, with asio_rate_usable
 * checked before a rate is cast or divided by. The late check works on counters owned by the
 * caller, so the replaceable clock pointer is the only state held here.
 */
#include "feeder/asio/asio_time.h"

#include "shared/late_callbacks.h"

#include <atomic>
#include <chrono>
#include <cmath>

namespace {
std::atomic<uint64_t (*)()> test_clock{nullptr};
}

uint64_t asio_steady_us() {
  // Loaded once into f, so a clock removed between the test and the call cannot lead to a null
  // call.
  if (auto f = test_clock.load(std::memory_order_acquire)) return f();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int64_t asio_steady_ms() { return static_cast<int64_t>(asio_steady_us() / 1000); }

void asio_set_steady_clock_for_tests(uint64_t (*now_us)()) { test_clock.store(now_us, std::memory_order_release); }

// The upper bound is 2^32, which keeps the cast to uint32_t in asio_fill_time in range.
bool asio_rate_usable(double rate) { return std::isfinite(rate) && rate > 0 && rate < 4294967296.0; }

void asio_fill_time(audio_time_record_t& rec, const ASIOTime& time, double rate) {
  rec = audio_time_record_t{};
  if (!asio_rate_usable(rate)) return;
  const auto& ti = time.timeInfo;
  rec.sample_position = (uint64_t{ti.samplePosition.hi} << 32) | ti.samplePosition.lo;
  rec.system_time_ns = (uint64_t{ti.systemTime.hi} << 32) | ti.systemTime.lo;
  const auto r = static_cast<uint32_t>(rate);
  // Picks the shortest of three periods that holds a whole number of frames: 48000 gives 48 per 1
  // ms, 44100 gives 441 per 10 ms, 11025 gives 11025 per second.
  if (r % 1000 == 0) {
    rec.rate_period_ns = 1000000;
    rec.rate_frames = r / 1000;
  } else if (r % 100 == 0) {
    rec.rate_period_ns = 10000000;
    rec.rate_frames = r / 100;
  } else {
    rec.rate_period_ns = 1000000000;
    rec.rate_frames = r;
  }
  rec.markers[0] = rec.markers[1] = 1;
}

uint64_t asio_period_us(int32_t frames, double rate) {
  if (!asio_rate_usable(rate) || frames <= 0) return 0;
  // 512 frames at 44100 give 11609.97..., returned as 11609.
  return static_cast<uint64_t>(double(frames) * 1000000.0 / rate);
}

bool asio_check_late(uint64_t now_us, uint64_t& previous_us, int32_t& late_count, int32_t frames, double rate) {
  return late_callback_check(now_us, previous_us, late_count, asio_period_us(frames, rate));
}
