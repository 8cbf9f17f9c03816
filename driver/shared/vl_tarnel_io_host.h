#pragma once
// vl_tarnel_io_host_t: the driver's side of the shared memory. `post` writes one IO cycle's
// output into the output rings (no lock; the sample time is published last, with release order,
// so a plug-in that sees it sees its frames); `receive` takes one cycle's input out of the input
// rings under the shared mutex, clearing what it took. After each, the notifier tells the
// connected plug-ins.
//
// The mutex is robust: a plug-in that died holding it is recovered from (input rings cleared).
// The IO thread waits at most 250 microseconds for it; a cycle that cannot have it gets silence,
// and the ring frames it skipped are cleared at the next successful lock.

#include <cstdint>

#include "driver/shared/tarnel_io_data.h"

class vl_tarnel_io_host_t : public vl_tarnel_io_data_t {
 public:
  using notifier_t = void (*)(void* ctx, bool input);
  void set_notifier(notifier_t fn, void* ctx) {
    m_notify = fn;
    m_notify_ctx = ctx;
  }

  void set_sample_rate(float rate) { m_sample_rate.store(rate); }
  void set_start_time(double seconds) { m_start_time.store(seconds); }

  // [IO thread] never blocks, never allocates. Copies at most 2 channels and 16384 frames and
  // clears them in the source.
  void post(uint64_t sample_time, uint32_t channels, uint32_t frames, float* const* buffers);
  // [IO thread] waits at most 250 us for the shared mutex, never allocates. Clears `frames` of
  // each destination first.
  void receive(uint64_t sample_time, uint32_t channels, uint32_t frames, float* const* buffers);
  void stop() {}

  static constexpr long lock_wait_ns = 250000;

 private:
  void notify(bool input) {
    if (m_notify) m_notify(m_notify_ctx, input);
  }
  void clear_in_range(uint64_t from, uint64_t frames);

  notifier_t m_notify = nullptr;
  void* m_notify_ctx = nullptr;
  // Input ring frames that cycles without the lock skipped: cleared at the next lock.
  uint64_t m_skip_from = 0;
  uint64_t m_skip_frames = 0;
};
