#pragma once
// vl_tarnel_io_host_t: the driver's side of the shared memory. `post` writes one IO cycle's
// output into the output rings (the sample time is published last, with release order, so a
// plug-in that sees it sees its frames); `receive` takes one cycle's input out of the input rings
// sample by sample with atomic exchanges, leaving silence behind, so that no plug-in can hold the
// IO thread up. After each, the notifier tells the connected plug-ins.
//
// A plug-in that adds its block after the device consumed those frames would leave it in the ring
// to be heard one ring later; each receive therefore also clears the frames `sweep_lag` behind
// the ones it took. Input samples that are not finite become silence; their count is logged from
// the watch thread (`vl_event_log_t`).

#include <atomic>
#include <cstdint>

#include "driver/shared/tarnel_io_data.h"

class vl_tarnel_io_host_t : public vl_tarnel_io_data_t {
 public:
  vl_tarnel_io_host_t();
  ~vl_tarnel_io_host_t() override;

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
  // [IO thread] never blocks, never allocates. Clears `frames` of each destination first.
  void receive(uint64_t sample_time, uint32_t channels, uint32_t frames, float* const* buffers);
  void stop() {}

  // Non-finite input samples replaced by silence so far.
  uint64_t non_finite_samples() const { return m_non_finite.load(std::memory_order_relaxed); }

  static constexpr uint32_t sweep_lag = 4096;

 protected:
  void on_watch() override;

 private:
  void notify(bool input) {
    if (m_notify) m_notify(m_notify_ctx, input);
  }

  notifier_t m_notify = nullptr;
  void* m_notify_ctx = nullptr;
  std::atomic<uint64_t> m_non_finite{0};
  vl_event_log_t m_non_finite_log;  // [watch thread]
};
