#pragma once
// device_buffer2_t: the FIFO of one external path, a planar ring of float samples between exactly
// one producer thread (the source side, push) and one consumer thread (the sink side, pull). Both
// sides carry frames at the device's rate; every run starts from a pre-fill of silence, which is part
// of the latency the plug-in reports.
//
// Conventions: lengths are frames per channel; audio is planar (one pointer per channel). The FIFO
// has as many channels as its source side. The two counters count frames modulo 2^32; the fill
// level is write - read taken as a signed 32-bit number, so the counters may wrap.
//
// Locking: push and pull take m_lock shared, so producer and consumer never wait for each other,
// except that an overflowing push takes it exclusively for the one copy that overwrites unread frames.
// Every change of structure takes it exclusively: the caller around a change of m_source_param or
// m_sink_param together with update_sns; set_latency and reprime take it themselves and so must
// never be called while the calling thread holds m_lock in either mode.

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <vector>

struct device_buffer2_side_t {
  int channels = 0;
  int buffer_size = 0;  // frames
};

class device_buffer2_t {
 public:
  // Extra pre-fill is kept within [0, max_latency] frames.
  static constexpr int max_latency = 1 << 20;

  device_buffer2_t() = default;
  device_buffer2_t(const device_buffer2_t&) = delete;
  device_buffer2_t& operator=(const device_buffer2_t&) = delete;

  // Recomputes pre-fill and size, rebuilds the storage and re-primes. A side with a buffer size of
  // 0 or less, a size out of range or a failed allocation leaves the FIFO not prepared (push writes
  // nothing, pull delivers silence) until a later call succeeds.
  // [configuring thread] the caller holds m_lock exclusively; allocates.
  void update_sns();

  // Sets the extra pre-fill (clamped to [0, max_latency]); a FIFO with source channels is rebuilt
  // (update_sns) and then holds its whole new pre-fill of silence. An unchanged value leaves the
  // FIFO untouched.
  // [configuring thread] takes m_lock exclusively; allocates.
  void set_latency(int latency);

  // Appends `frames` frames of `channels` source channels (further FIFO channels get zeros). More
  // than a source buffer's worth keeps only its last buffer. False while not prepared or when the
  // push overflowed: the oldest unread frames were dropped, leaving pre-fill + pushed frames.
  // [source side: audio or device thread] takes m_lock shared, never allocates; logs only on a
  // push larger than its source buffer.
  bool push(const float* const* src, int frames, int channels);

  // Takes up to `frames` frames: FIFO channel first_src_channel + i goes to destination channel
  // first_dst_channel + i; everything of dst[0 .. dst_channels) that gets no frames is set to 0.
  // Returns the frames taken; never re-primes.
  // [sink side: audio or device thread] takes m_lock shared, never allocates or logs.
  int pull(float* const* dst, int frames, int dst_channels, int first_src_channel, int first_dst_channel);

  // Clears the storage and restarts from the pre-fill.
  // [any thread, the audio threads after a shortfall or overflow] takes m_lock exclusively: waits
  // only for a push or pull in progress; never allocates.
  void reprime();

  // [any thread] lock-free reads.
  int prefill() const { return m_prefill.load(std::memory_order_acquire); }
  bool ready() const { return m_ready.load(std::memory_order_acquire); }
  uint32_t write_counter() const { return m_write.load(std::memory_order_acquire); }
  uint32_t read_counter() const { return m_read.load(std::memory_order_acquire); }
  int32_t fill_level() const { return static_cast<int32_t>(write_counter() - read_counter()); }
  // reprime() calls so far.
  uint32_t reprime_count() const { return m_reprimes.load(std::memory_order_relaxed); }
  // Overflowing pushes so far: each dropped unread frames and restarted the level from the pre-fill.
  uint32_t overflow_count() const { return m_overflows.load(std::memory_order_relaxed); }

  // Guarded by m_lock: written only under the exclusive lock.
  device_buffer2_side_t m_source_param;
  device_buffer2_side_t m_sink_param;
  std::shared_mutex m_lock;

 private:
  // The body of push under m_lock; -1 when the push would overflow and the lock is only shared.
  int push_locked(const float* const* src, int frames, int channels, bool exclusive);

  void unprepare();

  // The producer writes m_write (and m_read on an overflow), the consumer advances m_read.
  alignas(64) std::atomic<uint32_t> m_write{0};
  alignas(64) std::atomic<uint32_t> m_read{0};

  alignas(64) std::atomic<int> m_prefill{0};
  std::atomic<bool> m_ready{false};
  std::atomic<uint32_t> m_reprimes{0};
  std::atomic<uint32_t> m_overflows{0};
  int m_latency = 0;
  std::vector<float> m_storage;  // size x channels, channel c at c x size
  std::vector<float*> m_channels;
  uint32_t m_size = 0;  // frames per channel, a power of two
  uint32_t m_mask = 0;

  friend struct device_buffer2_probe_t;  // tests reach the counters and the size
};
