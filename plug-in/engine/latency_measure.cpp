#include "plug-in/engine/latency_measure.h"

#include <algorithm>

int32_t reported_latency(bool user_used, int32_t user, int32_t in_side, int32_t out_side, int32_t in_delay,
                         int32_t out_delay) {
  if (user_used) return std::max(user, 0);
  const uint32_t sum = static_cast<uint32_t>(in_side) + static_cast<uint32_t>(out_side) -
                       (static_cast<uint32_t>(in_delay) + static_cast<uint32_t>(out_delay));
  return static_cast<int32_t>(sum);
}

void latency_measure_t::finish(int result) {
  m_count.store(std::max(result, 0), std::memory_order_relaxed);
  m_start_ms = 0;
  m_pulsing = false;
  m_starts_over = 0;
  m_armed.store(false, std::memory_order_release);
}

void latency_measure_t::fail(hooks_t const& hooks) {
  finish(0);
  hooks.report(0);
}

void latency_measure_t::step(block_t const& block, hooks_t const& hooks) {
  if (!armed()) return;
  const double t = hooks.now_ms();
  // A FIFO that restarted since the first pulse dropped what was in flight: the first pulse back
  // would be a later one, and the count too long by the pulses lost.
  if (m_pulsing && block.restarts != m_restarts_at) {
    if (m_starts_over == max_restarts) return fail(hooks);
    ++m_starts_over;
    m_start_ms = 0;
  }
  if (m_start_ms == 0) {
    m_start_ms = static_cast<int64_t>(t);
    m_count.store(0, std::memory_order_relaxed);
    m_pulsing = false;
    hooks.reprime();
  } else if (t - static_cast<double>(m_start_ms) > timeout_ms) {
    return fail(hooks);
  }
  const int n = block.frames;
  for (int c = 0; c < block.host_inputs; ++c) std::fill_n(block.host[c], n, 0.0f);
  if (hooks.now_ms() - static_cast<double>(m_start_ms) <= flush_ms) return;

  if (!m_pulsing) {
    // The start's own re-prime has happened during the flush.
    m_pulsing = true;
    m_restarts_at = block.restarts;
  }
  if (block.host_inputs > 0) std::fill_n(block.host[0], std::min(n, pulse_frames), pulse_value);
  const int count = m_count.load(std::memory_order_relaxed) + n;
  m_count.store(count, std::memory_order_relaxed);
  if (n <= 0 || block.ext_in == nullptr) return;
  for (int i = 0; i < n; ++i) {
    if (static_cast<double>(block.ext_in[i]) > threshold) {
      // The count includes this block, whose input was read before its own pulse went out, so one
      // block comes off. Nothing sent can be back in the first pulsing block: a signal found there
      // was on the input already, and the result is negative.
      const int result = count == n ? i - n : count - n + i;
      finish(result);
      hooks.report(result);
      return;
    }
  }
}
