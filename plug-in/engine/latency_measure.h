#pragma once
// The latency the plug-in reports to the host, and the round-trip measurement: a pulse sent to the
// external output at the start of every block once the loop has been flushed, timed on its return
// from the external input.
//
// Threads: the editor arms a measurement on the message thread; step() runs on the host audio
// thread inside the processor mutex and never blocks or allocates.

#include <atomic>
#include <cstdint>
#include <functional>

// user_used ? max(user, 0) : in_side + out_side - (in_delay + out_delay), in 32-bit arithmetic
// that wraps instead of overflowing.
int32_t reported_latency(bool user_used, int32_t user, int32_t in_side, int32_t out_side, int32_t in_delay,
                         int32_t out_delay);

class latency_measure_t {
 public:
  static constexpr double flush_ms = 500.0;
  static constexpr double timeout_ms = 1500.0;
  static constexpr int pulse_frames = 100;
  static constexpr float pulse_value = 0.7f;
  static constexpr double threshold = 0.08;
  // A FIFO restart during the pulses starts the measurement over, at most this often per arming;
  // one more ends it as a timeout does.
  static constexpr int max_restarts = 3;

  struct block_t {
    float* const* host = nullptr;  // host input channels, overwritten in place
    int host_inputs = 0;
    int frames = 0;
    float const* ext_in = nullptr;  // channel 0 of this block's external input at the host rate, or null
    // The loop's FIFO restarts so far (ext_loop_t::restart_count), taken after the external input
    // was read. A change while pulses are in flight means some were dropped.
    uint32_t restarts = 0;
  };
  struct hooks_t {
    std::function<double()> now_ms;          // the high-resolution millisecond counter
    // Both FIFOs, first block of a measurement. The re-prime must not lengthen the loop, so it
    // happens at a block's start, not after this block's input was read.
    std::function<void()> reprime;
    std::function<void(int)> report;         // a result (negative: an error) or 0 on a timeout
  };

  // [message thread] Re-arming while a measurement runs has no effect on it.
  void arm() { m_armed.store(true, std::memory_order_release); }
  bool armed() const { return m_armed.load(std::memory_order_acquire); }
  // The last result, never below 0; while a measurement runs, the frames sent since its pulses
  // began (0 again when it starts over). [any thread]
  int result() const { return m_count.load(std::memory_order_relaxed); }

  // [audio thread] One block, after the external input was read and before the external output is
  // filled. The hooks must not block or allocate.
  void step(block_t const& block, hooks_t const& hooks);

 private:
  // Keeps the result (never below 0) and disarms.
  void finish(int result);
  void fail(hooks_t const& hooks);

  std::atomic<bool> m_armed{false};
  int64_t m_start_ms = 0;
  std::atomic<int> m_count{0};  // written by step() only
  bool m_pulsing = false;      // pulses sent since the last start
  uint32_t m_restarts_at = 0;  // the loop's restart count when the pulses began
  int m_starts_over = 0;       // since this arming
};
