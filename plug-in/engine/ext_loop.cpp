#include "plug-in/engine/ext_loop.h"

#include <algorithm>
#include <utility>

#include "shared/rt_trace.h"

void ext_loop_t::reprime() {
  input.buffer.reprime();
  output.buffer.reprime();
}

void ext_loop_t::request_reprime() {
  if (shared.load(std::memory_order_acquire)) return reprime_requested.store(true, std::memory_order_release);
  // A virtual pair's re-prime still waiting for the device's next cycle, asked for by a
  // shortfall before the road ran (the device pulls with nobody pushing), would start the loop
  // afresh a second time, with what the road moved meanwhile.
  reprime_requested.store(false, std::memory_order_release);
  reprime();
}

void ext_loop_t::request_reprime_of(bool input_path) {
  if (shared.load(std::memory_order_acquire)) return request_reprime();
  // One FIFO restarted alone while the client catches up after a stall moves the loop by
  // whatever the other FIFO holds beyond its pre-fill then: the pair restarts at a cycle's start.
  if (virtual_pair.load(std::memory_order_acquire)) {
    reprime_requested.store(true, std::memory_order_release);
    return;
  }
  (input_path ? input : output).buffer.reprime();
}

void ext_loop_t::set_shared(bool value) {
  shared.store(value, std::memory_order_release);
  reprime_requested.store(false, std::memory_order_release);
  request_reprime();
}

void ext_loop_t::set_delay(bool input_path, int frames) {
  device_buffer2_t& fifo = (input_path ? input : output).buffer;
  const int before = fifo.prefill();
  fifo.set_latency(frames);
  if (fifo.prefill() != before) request_reprime();
}

void ext_loop_t::pull_output(float* const* outputs, int num_outputs, int frames) {
  if (outputs == nullptr) return;
  const int first = output_first_channel.load(std::memory_order_relaxed);
  rt_trace::record(rt_trace::ev_e::dev_out_fill, output.buffer.fill_level(), frames);
  const int n = output.buffer.pull(outputs, frames, num_outputs, 0, first);
  if (n < frames) {
    rt_trace::record(rt_trace::ev_e::reprime, rt_trace::reason_output_shortfall);
    request_reprime_of(false);
  }
}

void ext_loop_t::device_input_block(float* const* inputs, int num_inputs, float* const* outputs, int num_outputs,
                                    int frames) {
  const bool both = shared.load(std::memory_order_acquire);
  if (both && reprime_requested.exchange(false, std::memory_order_acq_rel)) {
    std::lock_guard loop(mutex);
    reprime();
  }
  const bool pair = virtual_pair.load(std::memory_order_acquire);
  m_cycle_pulled = false;
  if (inputs != nullptr && !(pair && reprimes() != m_cycle_reprimes)) {
    rt_trace::record(rt_trace::ev_e::dev_in_fill, input.buffer.fill_level(), frames);
    // The client's catch-up after a stall can bring more than the FIFO has room for.
    if (!input.buffer.push(inputs, frames, num_inputs) && pair && input.buffer.ready()) {
      rt_trace::record(rt_trace::ev_e::reprime, rt_trace::reason_input_overflow);
      request_reprime_of(true);
    }
  }
  if (both) pull_output(outputs, num_outputs, frames);
}

void ext_loop_t::device_output_block(float* const* outputs, int num_outputs, int frames) {
  if (shared.load(std::memory_order_acquire)) return;
  // The virtual device's cycle starts with its first pull: a pair restarted there keeps the
  // loop's delay whatever the client moves in that cycle, a catch-up included, since it takes
  // out of the output FIFO exactly the frames of the device's time it puts into the input FIFO.
  if (virtual_pair.load(std::memory_order_acquire) && !std::exchange(m_cycle_pulled, true) &&
      reprime_requested.exchange(false, std::memory_order_acq_rel)) {
    std::lock_guard loop(mutex);
    reprime();
  }
  m_cycle_reprimes = reprimes();
  pull_output(outputs, num_outputs, frames);
}

void ext_loop_t::host_output(float* const* buffers, int channels, int frames) {
  if (output.is_none() || !prepared.load(std::memory_order_relaxed)) return;
  rt_trace::record(rt_trace::ev_e::out_fill, output.buffer.fill_level(), frames);
  if (output.buffer.push(buffers, frames, channels)) return;
  if (output_virtual.load(std::memory_order_relaxed) && !virtual_pair.load(std::memory_order_relaxed)) return;
  rt_trace::record(rt_trace::ev_e::reprime, rt_trace::reason_output_overflow);
  request_reprime_of(false);
}

void ext_loop_t::host_input(float* const* buffers, int channels, int frames) {
  // While the FIFO fills up again the host hears nothing rather than the last block once more.
  auto silence = [&] {
    for (int c = 0; c < channels; ++c) std::fill_n(buffers[c], frames, 0.0f);
  };
  device_parameters_t& p = input;
  if (p.is_none() || !prepared.load(std::memory_order_relaxed)) return silence();
  if (!p.primed.load(std::memory_order_relaxed)) {
    if (!p.buffer.ready()) return silence();
    const bool full = static_cast<int64_t>(p.buffer.fill_level()) >= p.buffer.prefill();
    p.primed.store(full, std::memory_order_relaxed);
    if (!full) return silence();
  }
  rt_trace::record(rt_trace::ev_e::in_fill, p.buffer.fill_level(), frames);
  const int n = p.buffer.pull(buffers, frames, channels, std::max(p.first_channel, 0), 0);
  if (n < frames) {
    rt_trace::record(rt_trace::ev_e::reprime, rt_trace::reason_input_shortfall);
    p.primed.store(false, std::memory_order_relaxed);
    request_reprime_of(true);
  }
}

void ext_loop_t::host_input_resampled(resampler_t& rs, float* const* buffers, int channels, int frames) {
  const int n = rs.plan_device_frames(frames);
  float** temp = rs.get_temp_buffer(n);
  if (temp == nullptr) {
    for (int c = 0; c < channels; ++c) std::fill_n(buffers[c], frames, 0.0f);
    return;
  }
  host_input(temp, channels, n);
  rs.push(temp, n);
  rs.pull(buffers, frames);
}

void ext_loop_t::host_output_resampled(resampler_t& rs, float* const* buffers, int channels, int frames) {
  rs.push(buffers, frames);
  const int n = rs.plan_device_frames(frames);
  float** temp = rs.get_temp_buffer(n);
  if (temp == nullptr) return;
  const bool was_priming = rs.priming();
  const int m = rs.pull(temp, n);
  if (m > 0) host_output(temp, channels, m);
  if (was_priming && !rs.priming() && !output.is_none() && prepared.load(std::memory_order_relaxed)) {
    rt_trace::record(rt_trace::ev_e::reprime, rt_trace::reason_resampler_primed);
    request_reprime();
  }
}
