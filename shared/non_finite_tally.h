#pragma once
// The count of non-finite samples that one stream brought in, kept by its real-time thread and
// logged by another: a real-time thread never writes a log line, so the owner takes the count where
// the stream ends (or at another point off the real-time path) and writes one line for it.

#include <atomic>
#include <cstdint>

namespace shared {

class non_finite_tally_t {
 public:
  // [real-time thread] never blocks or allocates.
  void add(std::uint64_t replaced) noexcept {
    if (replaced != 0) count_.fetch_add(replaced, std::memory_order_relaxed);
  }
  // [any thread] The count since the last take; the tally starts again from 0.
  std::uint64_t take() noexcept { return count_.exchange(0, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace shared
