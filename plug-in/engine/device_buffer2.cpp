/*
 * Moves float audio between two threads through a ring indexed by free-running counters masked to
 * a power-of-two size. update_sns derives that size and the silent pre-fill from the larger of the
 * two buffer sizes, and has to succeed before push and pull carry audio. A push first tries under
 * the shared lock and repeats under the exclusive one only when its frames do not fit; a pull
 * fills with zeros what the ring cannot supply. Each side advances its own counter only after its
 * copy.
 */
#include "plug-in/engine/device_buffer2.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>

#include "shared/lgr.h"

namespace {

// Doubled pre-fills from here on do not fit the 32-bit counters' signed fill level.
constexpr int64_t db2_size_limit = int64_t(1) << 31;

void db2_zero(float* const* dst, int channels, int first_frame, int frames) {
  if (frames <= 0)
    return;
  for (int c = 0; c < channels; ++c)
    std::memset(dst[c] + first_frame, 0, size_t(frames) * sizeof(float));
}

}  // namespace

void device_buffer2_t::unprepare() {
  m_ready.store(false, std::memory_order_release);
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  std::vector<float>().swap(m_storage);
  std::vector<float*>().swap(m_channels);
  m_size = 0;
  m_mask = 0;
}

void device_buffer2_t::update_sns() {
  const int source_bs = m_source_param.buffer_size;
  const int sink_bs = m_sink_param.buffer_size;
  if (source_bs <= 0 || sink_bs <= 0) {
    lgr_err(lgr_area_audio,
            "device_buffer2_t::update_sn, invalid buffer size: m_source_param.buffer_size: %d, "
            "m_sink_param.buffer_size: %d",
            source_bs, sink_bs);
    // Storage and counters stay as they were here; the cleared flag alone stops push and pull.
    m_ready.store(false, std::memory_order_release);
    return;
  }
  // Buffers of 480 and 512 frames with a latency of 100 give 2 * 512 + 100 = 1124 frames of
  // pre-fill; doubled to 2248 and rounded up, the ring gets 4096. The 64-bit sum cannot overflow
  // before the limit check, and that check keeps bit_ceil at 2^31 or less.
  const int64_t prefill = 2 * int64_t(std::max(source_bs, sink_bs)) + m_latency;
  if (2 * prefill >= db2_size_limit) {
    lgr_err(lgr_area_audio, "device_buffer2_t::update_sn, buffer too large: pre-fill: %lld frames",
            static_cast<long long>(prefill));
    unprepare();
    return;
  }
  const uint32_t size = std::bit_ceil(static_cast<uint32_t>(2 * prefill));
  const int channels = std::max(m_source_param.channels, 0);
  try {
    // size < 2^32 and channels < 2^31: the product fits, and assign refuses what exceeds max_size.
    m_storage.assign(uint64_t(size) * uint64_t(channels), 0.0f);
    m_channels.resize(size_t(channels));
  } catch (const std::exception& e) {
    lgr_err(lgr_area_audio, "device_buffer2_t::update_sn, cannot allocate %u frames x %d channels: %s",
            size, channels, e.what());
    unprepare();
    return;
  }
  for (int c = 0; c < channels; ++c)
    m_channels[size_t(c)] = m_storage.data() + uint64_t(c) * size;
  m_size = size;
  m_mask = size - 1;
  m_prefill.store(static_cast<int>(prefill), std::memory_order_release);
  m_read.store(0, std::memory_order_release);
  m_write.store(static_cast<uint32_t>(prefill), std::memory_order_release);
  // Set last, so a lock-free reader that sees true from ready() also sees the pre-fill and
  // counters stored before it.
  m_ready.store(true, std::memory_order_release);
}

void device_buffer2_t::set_latency(int latency) {
  latency = std::clamp(latency, 0, max_latency);
  std::unique_lock lock(m_lock);
  if (latency == m_latency)
    return;
  m_latency = latency;
  // The rebuilt FIFO holds its whole new pre-fill. One holding less would stay short of the
  // reported delay for as long as its consumer never finds it below a block.
  if (m_source_param.channels != 0)
    update_sns();
}

bool device_buffer2_t::push(const float* const* src, int frames, int channels) {
  {
    std::shared_lock lock(m_lock);
    if (!ready())
      return false;
    const int result = push_locked(src, frames, channels, false);
    if (result >= 0)
      return result != 0;
  }
  // An overflow moves the read counter back over frames the consumer may be copying right now: the
  // overwrite waits for that copy to end. Overflows are rare and a pull is one copy.
  std::unique_lock lock(m_lock);
  // A rebuild, a re-prime or a pull may have run between the two locks, so readiness and fill
  // level are judged afresh; the push may now fit and return true.
  if (!ready())
    return false;
  return push_locked(src, frames, channels, true) != 0;
}

// Returns 1 for frames appended in order, 0 for frames written after an overflow reset, and -1
// with nothing changed, which tells push to retry exclusively.
int device_buffer2_t::push_locked(const float* const* src, int frames, int channels, bool exclusive) {
  const int fifo_channels = static_cast<int>(m_channels.size());
  channels = std::clamp(channels, 0, fifo_channels);
  frames = std::max(frames, 0);
  const int source_bs = m_source_param.buffer_size;
  // With a source buffer of 512, a push of 1024 frames is taken whole, while 1025 skips the first
  // 513 and keeps the newest 512.
  const bool too_many = frames > 2 * source_bs || uint32_t(frames) >= m_mask;
  const int skip = too_many ? frames - source_bs : 0;
  const int count = too_many ? source_bs : frames;

  const uint32_t write = m_write.load(std::memory_order_relaxed);
  const uint32_t read = m_read.load(std::memory_order_acquire);
  const uint32_t new_write = write + uint32_t(count);
  // The subtraction survives a counter wrap: a write of 5 and a read of 4294967291 give a level of
  // 10.
  const int32_t fill = static_cast<int32_t>(new_write - read);
  const bool in_order = fill >= 0 && uint32_t(fill) <= m_size;
  if (!in_order && !exclusive)
    return -1;
  if (too_many)
    lgr_err(lgr_area_audio,
            "device_buffer2_t::push: to many samples received - buffer size: %d, num received frames: %d",
            source_bs, frames);
  if (!in_order) {
    // Counted from the old write position, so the level ends at pre-fill plus count. The pre-fill
    // is at most half the ring and count is no larger than the pre-fill, so both fit.
    m_read.store(write - uint32_t(prefill()), std::memory_order_release);
    m_overflows.fetch_add(1, std::memory_order_relaxed);
  }

  const uint32_t pos = write & m_mask;
  // In a ring of 2048, 100 frames at position 2000 split into 48 up to the end and 52 from the
  // start.
  const uint32_t first = std::min(uint32_t(count), m_size - pos);
  const uint32_t rest = uint32_t(count) - first;
  for (int c = 0; c < fifo_channels; ++c) {
    float* ring = m_channels[size_t(c)];
    if (c < channels) {
      std::memcpy(ring + pos, src[c] + skip, first * sizeof(float));
      std::memcpy(ring, src[c] + skip + first, rest * sizeof(float));
    } else {
      std::memset(ring + pos, 0, first * sizeof(float));
      std::memset(ring, 0, rest * sizeof(float));
    }
  }
  // The release store follows the copies, so a consumer that loads this counter with acquire finds
  // the samples in place.
  m_write.store(new_write, std::memory_order_release);
  return in_order ? 1 : 0;
}

int device_buffer2_t::pull(float* const* dst, int frames, int dst_channels, int first_src, int first_dst) {
  std::shared_lock lock(m_lock);
  frames = std::max(frames, 0);
  dst_channels = std::max(dst_channels, 0);
  if (!ready()) {
    db2_zero(dst, dst_channels, 0, frames);
    return 0;
  }
  const int fifo_channels = static_cast<int>(m_channels.size());
  // The channels that exist on both sides: 2 FIFO channels sent to destination channel 2 of 8 give
  // min(6, 2) = 2. With k at 0 nothing is copied, yet the frames are still consumed and counted in
  // the result.
  int k = std::min(dst_channels - first_dst, std::min(dst_channels + first_src, fifo_channels) - first_src);
  if (k < 0 || first_src < 0 || first_dst < 0)
    k = 0;

  const uint32_t read = m_read.load(std::memory_order_acquire);
  const uint32_t write = m_write.load(std::memory_order_acquire);
  // An overflow reset between the two loads can make the difference exceed the ring: never copy more.
  const int64_t available = std::clamp<int64_t>(static_cast<int32_t>(write - read), 0, m_size);
  const int n = static_cast<int>(std::min<int64_t>(frames, available));

  const uint32_t pos = read & m_mask;
  const uint32_t first = std::min(uint32_t(n), m_size - pos);
  const uint32_t rest = uint32_t(n) - first;
  for (int i = 0; i < k; ++i) {
    float* out = dst[first_dst + i];
    const float* ring = m_channels[size_t(first_src + i)];
    std::memcpy(out, ring + pos, first * sizeof(float));
    std::memcpy(out + first, ring, rest * sizeof(float));
    if (n < frames)
      std::memset(out + n, 0, size_t(frames - n) * sizeof(float));
  }
  // The producer may have moved the read counter on an overflow meanwhile; its reset then stands.
  uint32_t expected = read;
  m_read.compare_exchange_strong(expected, read + uint32_t(n), std::memory_order_acq_rel);

  // Silences the channels around the copied ones: with first_dst 2 and k 2 of 8, these are 0 to 1
  // and 4 to 7. An offset out of range makes k 0, and the two loops together then clear every
  // channel.
  const int below = std::min(std::max(first_dst, 0), dst_channels);
  db2_zero(dst, below, 0, frames);
  for (int c = below + k; c < dst_channels; ++c)
    std::memset(dst[c], 0, size_t(frames) * sizeof(float));
  return n;
}

void device_buffer2_t::reprime() {
  std::unique_lock lock(m_lock);
  // The counters below declare the first frames of the ring to be unread pre-fill, so old samples
  // left there would be played again.
  std::fill(m_storage.begin(), m_storage.end(), 0.0f);
  m_read.store(0, std::memory_order_release);
  m_write.store(static_cast<uint32_t>(prefill()), std::memory_order_release);
  m_reprimes.fetch_add(1, std::memory_order_relaxed);
}
