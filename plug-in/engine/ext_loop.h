#pragma once
// ext_loop_t: the audio of the two external paths between the host audio thread and the device
// threads: the device-side and host-side FIFO transfers, re-priming, and the suspension that a
// device change puts on the road.
//
// A loop through one device is re-primed between two device cycles: the FIFOs' delays add up to
// their pre-fills only then; a re-prime between the input's transfer and the output's in one
// cycle would lengthen or shorten the loop by a device buffer. So while both paths run on one
// started device (`shared`), the input's device call moves both paths' audio and a re-prime is
// requested, to be done at the start of that call; otherwise it happens at once. A FIFO that runs
// short or over re-primes the pair only while shared: through two devices each path's delay is
// its own pre-fill, and a glitch of one device (a stall, a device that left) never drops the
// other path's audio.
//
// Lock order: the processor mutex, `mutex`, a FIFO lock.

#include <atomic>
#include <mutex>

#include "plug-in/engine/device_parameters.h"
#include "plug-in/engine/resampler.h"

struct ext_loop_t {
  ext_loop_t(device_parameters_t& in, device_parameters_t& out) : input(in), output(out) {}

  device_parameters_t& input;
  device_parameters_t& output;
  std::atomic<bool> prepared{false};        // the last prepared path has channels
  std::atomic<bool> shared{false};          // both paths on one started device
  std::atomic<bool> output_virtual{false};  // the output is the virtual device: overflows are its own
  // Both paths on the virtual device: each of its cycles pulls the output first (one request),
  // then pushes the input (another, in chunks). A re-prime that falls between the two would
  // lengthen the loop by the frames pushed after it, so those are dropped. A shortfall or an
  // overflow of either FIFO re-primes the pair at the start of the device's next cycle.
  std::atomic<bool> virtual_pair{false};
  std::atomic<int> output_first_channel{0};  // where the output FIFO lands on the device
  std::atomic<bool> reprime_requested{false};
  // Held by the road from the external input's pull to the external output's push, and by a
  // device call while it re-primes the pair.
  std::mutex mutex;

  // Both FIFOs now: contents cleared, each holds its pre-fill. [any thread] waits only for a FIFO
  // transfer in progress.
  void reprime();
  // reprime(), or a request for the next device cycle while `shared`. [audio or device thread]
  void request_reprime();
  // A shortfall or an overflow of one path's FIFO: request_reprime() while `shared`, a pair
  // re-prime at the virtual device's next cycle while `virtual_pair`, else that FIFO alone at
  // once. [audio or device thread]
  void request_reprime_of(bool input_path);
  // Re-primes and overflows of both FIFOs so far: whenever it moves, audio in flight through the
  // loop was dropped. [any thread] lock-free.
  uint32_t restart_count() const {
    return input.buffer.reprime_count() + input.buffer.overflow_count() + output.buffer.reprime_count() +
           output.buffer.overflow_count();
  }
  // Changes `shared` and starts the pair afresh: at the next device cycle while shared, at once
  // otherwise. A path just configured, or a loop changing shape, holds its pre-fills only from a
  // pair re-prime; the FIFOs' levels meanwhile depend on how many device cycles and road blocks
  // the change happened to fall between. [configuring thread, road suspended]
  void set_shared(bool value);
  // A path's extra FIFO delay (device_buffer2_t::set_latency), then the pair afresh as
  // request_reprime does: the loop then grows by exactly the change. An unchanged value does
  // nothing. [configuring thread] allocates; the road may run meanwhile.
  void set_delay(bool input_path, int frames);

  // [device thread] never allocates; blocks only on `mutex` while the road moves a block.
  void device_input_block(float* const* inputs, int num_inputs, float* const* outputs, int num_outputs, int frames);
  void device_output_block(float* const* outputs, int num_outputs, int frames);

  // [audio thread] inside the road. The input side leaves silence in `buffers` whenever it
  // delivers nothing.
  void host_input(float* const* buffers, int channels, int frames);
  void host_output(float* const* buffers, int channels, int frames);

  // The same through a resampler that `prepare` has just accepted for this block: the input side
  // pulls the block's planned device frames and converts them into `buffers` (silence while it
  // primes); the output side converts `buffers` and pushes what the resampler delivers.
  // A freshly created output resampler delivers nothing for several blocks (soxr's start-up delay,
  // then its priming) while the device keeps draining the output FIFO: a loop primed before that
  // would start more than two device buffers short of its pre-fill. So the block that ends its
  // priming re-primes the pair, and the first converted frames meet a full pre-fill.
  // [audio thread] inside the road; allocates only as resampler_t does.
  void host_input_resampled(resampler_t& rs, float* const* buffers, int channels, int frames);
  void host_output_resampled(resampler_t& rs, float* const* buffers, int channels, int frames);

 private:
  void pull_output(float* const* outputs, int num_outputs, int frames);
  uint32_t reprimes() const { return input.buffer.reprime_count() + output.buffer.reprime_count(); }
  uint32_t m_cycle_reprimes = 0;  // [device thread] reprimes() at the virtual device's last pull
  bool m_cycle_pulled = false;    // [device thread] the virtual device's cycle has pulled already
};

// Keeps the road silent while a device changes: the count goes up first, then the processor
// mutex is taken and released, so that a block in progress ends and every later block (which
// checks the count again after taking the mutex) sees it. Lifted on every way out.
class device_change_scope_t {
 public:
  device_change_scope_t(std::atomic<int>& count, std::mutex& mutex) : m_count(count) {
    m_count.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(mutex);
  }
  ~device_change_scope_t() { m_count.fetch_sub(1, std::memory_order_acq_rel); }
  device_change_scope_t(device_change_scope_t const&) = delete;
  device_change_scope_t& operator=(device_change_scope_t const&) = delete;

 private:
  std::atomic<int>& m_count;
};
