#include "driver/shared/vl_tarnel_io_host.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "shared/syslog_notice.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {
// Waits for the shared mutex until `deadline` on CLOCK_MONOTONIC. The thread sanitizer of this
// compiler does not see pthread_mutex_clocklock; its builds wait with the equivalent
// pthread_mutex_timedlock, whose deadline is on CLOCK_REALTIME.
int lock_until(pthread_mutex_t* m, const timespec& deadline) {
#if defined(__SANITIZE_THREAD__)
  timespec mono{}, real{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &real);
  const int64_t left = (int64_t(deadline.tv_sec) - mono.tv_sec) * 1000000000LL + (deadline.tv_nsec - mono.tv_nsec);
  int64_t ns = int64_t(real.tv_nsec) + (left > 0 ? left : 0);
  timespec abs{real.tv_sec + time_t(ns / 1000000000LL), long(ns % 1000000000LL)};
  return pthread_mutex_timedlock(m, &abs);
#else
  return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
#endif
}

// Copies n frames between a ring at index i and a linear buffer, in at most two parts.
template <class F>
void ring_parts(uint64_t sample_time, uint32_t frames, F&& part) {
  const uint32_t i = uint32_t(sample_time & vl_tarnel_io_ring_mask);
  const uint32_t first = std::min(vl_tarnel_io_ring_frames - i, frames);
  part(i, 0u, first);
  if (frames > first) part(0u, first, frames - first);
}
}  // namespace

void vl_tarnel_io_host_t::post(uint64_t sample_time, uint32_t channels, uint32_t frames, float* const* buffers) {
  if (!is_ready()) return;
  channels = std::min(channels, vl_tarnel_io_channels);
  frames = std::min(frames, vl_tarnel_io_ring_frames);
  vl_tarnel_io_shm_t* s = m_shm;
  for (uint32_t c = 0; c < channels; ++c) {
    ring_parts(sample_time, frames, [&](uint32_t at, uint32_t from, uint32_t n) {
      std::memcpy(&s->out_rings[c][at], buffers[c] + from, n * sizeof(float));
      std::memset(buffers[c] + from, 0, n * sizeof(float));
    });
  }
  vl_shm_field(s->out_channels).store(channels, std::memory_order_relaxed);
  vl_shm_field(s->start_time).store(m_start_time.load(std::memory_order_relaxed), std::memory_order_relaxed);
  vl_shm_field(s->sample_rate).store(m_sample_rate.load(std::memory_order_relaxed), std::memory_order_relaxed);
  vl_shm_field(s->out_posted).store(1, std::memory_order_relaxed);
  vl_shm_field(s->out_frames).store(frames, std::memory_order_release);
  vl_shm_field(s->out_sample_time).store(sample_time, std::memory_order_release);
  notify(false);
}

void vl_tarnel_io_host_t::clear_in_range(uint64_t from, uint64_t frames) {
  const uint32_t n = uint32_t(std::min<uint64_t>(frames, vl_tarnel_io_ring_frames));
  for (uint32_t c = 0; c < vl_tarnel_io_channels; ++c)
    ring_parts(from, n, [&](uint32_t at, uint32_t, uint32_t k) { std::memset(&m_shm->in_rings[c][at], 0, k * sizeof(float)); });
}

void vl_tarnel_io_host_t::receive(uint64_t sample_time, uint32_t channels, uint32_t frames, float* const* buffers) {
  channels = std::min(channels, vl_tarnel_io_channels);
  frames = std::min(frames, vl_tarnel_io_ring_frames);
  for (uint32_t c = 0; c < channels; ++c) std::memset(buffers[c], 0, frames * sizeof(float));
  if (!is_ready()) return;
  vl_tarnel_io_shm_t* s = m_shm;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += lock_wait_ns;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int r = lock_until(&s->mutex, deadline);
  if (r == EOWNERDEAD) {
#if defined(__SANITIZE_THREAD__)
    // The sanitizer counts only plain successes as locks.
    __tsan_mutex_pre_lock(&s->mutex, 0);
    __tsan_mutex_post_lock(&s->mutex, 0, 0);
#endif
    pthread_mutex_consistent(&s->mutex);
    std::memset(s->in_rings, 0, sizeof s->in_rings);
    m_skip_frames = 0;
    shared::syslog_notice("vl_tarnel_io vl_tarnel_io_host_t::receive - owner of the shared mutex died, input rings cleared");
    r = 0;
  }
  if (r != 0) {
    // No lock this cycle: silence, and the skipped frames are cleared once the lock is back.
    if (m_skip_frames == 0) m_skip_from = sample_time;
    m_skip_frames = std::min<uint64_t>(sample_time + frames - m_skip_from, vl_tarnel_io_ring_frames);
    notify(true);
    return;
  }
  if (m_skip_frames) {
    clear_in_range(m_skip_from, m_skip_frames);
    m_skip_frames = 0;
  }
  for (uint32_t c = 0; c < channels; ++c) {
    ring_parts(sample_time, frames, [&](uint32_t at, uint32_t to, uint32_t n) {
      std::memcpy(buffers[c] + to, &s->in_rings[c][at], n * sizeof(float));
      std::memset(&s->in_rings[c][at], 0, n * sizeof(float));
    });
  }
  vl_shm_field(s->in_sample_time).store(sample_time, std::memory_order_relaxed);
  vl_shm_field(s->in_frames).store(frames, std::memory_order_relaxed);
  vl_shm_field(s->sample_rate).store(m_sample_rate.load(std::memory_order_relaxed), std::memory_order_relaxed);
  pthread_mutex_unlock(&s->mutex);
  notify(true);
}
