/*
 * Moves audio between the driver's buffers and the shared rings, one IO cycle per call. `post` and
 * `receive` work on the IO thread, publish their sample time after the audio and then call the
 * notifier. Bad input samples are only counted there; `on_watch` turns the count into a log line
 * on the watch thread.
 */
#include "driver/shared/vl_tarnel_io_host.h"

#include <algorithm>
#include <cstring>

#include "shared/finite_samples.h"
#include "shared/syslog_notice.h"

// Started in the body, when the counter and log that `on_watch` uses are already built.
vl_tarnel_io_host_t::vl_tarnel_io_host_t() : vl_tarnel_io_data_t("driver") { start_watch(); }

// The watch must end before those members are destroyed.
vl_tarnel_io_host_t::~vl_tarnel_io_host_t() { stop_watch(); }

void vl_tarnel_io_host_t::post(uint64_t sample_time, uint32_t channels, uint32_t frames, float* const* buffers) {
  if (!is_ready()) return;
  channels = std::min(channels, vl_tarnel_io_channels);
  frames = std::min(frames, vl_tarnel_io_ring_frames);
  vl_tarnel_io_shm_t* s = m_shm;
  for (uint32_t c = 0; c < channels; ++c) {
    vl_ring_write(s->out_rings[c], sample_time, buffers[c], frames);
    std::memset(buffers[c], 0, frames * sizeof(float));
  }
  vl_shm_field(s->out_channels).store(channels, std::memory_order_relaxed);
  vl_shm_field(s->start_time).store(m_start_time.load(std::memory_order_relaxed), std::memory_order_relaxed);
  vl_shm_field(s->sample_rate).store(m_sample_rate.load(std::memory_order_relaxed), std::memory_order_relaxed);
  vl_shm_field(s->out_posted).store(1, std::memory_order_relaxed);
  vl_shm_field(s->out_frames).store(frames, std::memory_order_release);
  // Stays the last store: a reader that acquires this time also sees the fields written above it.
  vl_shm_field(s->out_sample_time).store(sample_time, std::memory_order_release);
  notify(false);
}

void vl_tarnel_io_host_t::receive(uint64_t sample_time, uint32_t channels, uint32_t frames, float* const* buffers) {
  channels = std::min(channels, vl_tarnel_io_channels);
  frames = std::min(frames, vl_tarnel_io_ring_frames);
  // Clearing comes before the readiness test, so the caller gets silence even when the memory is
  // not ready.
  for (uint32_t c = 0; c < channels; ++c) std::memset(buffers[c], 0, frames * sizeof(float));
  if (!is_ready()) return;
  vl_tarnel_io_shm_t* s = m_shm;
  uint64_t bad = 0;
  // Covers all ring channels, not just the requested ones, so input nobody takes is cleared too.
  for (uint32_t c = 0; c < vl_tarnel_io_channels; ++c) {
    if (c < channels) {
      vl_ring_take(s->in_rings[c], sample_time, buffers[c], frames);
      bad += shared::zero_non_finite(buffers[c], frames);
    } else {
      vl_ring_clear(s->in_rings[c], sample_time, frames);
    }
    // At sample time 10000 with 512 frames, this clears 512 frames starting at 5904.
    vl_ring_clear(s->in_rings[c], sample_time - sweep_lag, frames);
  }
  if (bad) m_non_finite.fetch_add(bad, std::memory_order_relaxed);
  vl_shm_field(s->in_frames).store(frames, std::memory_order_relaxed);
  vl_shm_field(s->sample_rate).store(m_sample_rate.load(std::memory_order_relaxed), std::memory_order_relaxed);
  vl_shm_field(s->in_sample_time).store(sample_time, std::memory_order_release);
  notify(true);
}

void vl_tarnel_io_host_t::on_watch() {
  uint64_t since = 0;
  if (m_non_finite_log.due(m_non_finite.load(std::memory_order_relaxed), &since))
    shared::syslog_notice("vl_tarnel_io vl_tarnel_io_host_t::receive - %llu samples of the input rings were not finite; silence played instead",
                          static_cast<unsigned long long>(since));
}
