#pragma once
// rt_trace: a process-wide record of timed events on the real-time threads of the external loop,
// for finding where a loop loses its margin. Off unless the environment variable TARNEL_TRACE
// names a file prefix when the process first records; then every event goes into a preallocated,
// pre-touched table, and at exit the table is written to "<prefix>.<program>.<pid>", one event a
// line: monotonic nanoseconds, thread id, event name, two values.
//
// record() is safe on any thread, real-time ones included: one atomic increment and a copy into
// the table; it never allocates, locks or blocks. Events beyond the table's size are dropped.

#include <cstdint>

namespace rt_trace {

enum class ev_e : uint16_t {
  host_block,       // a = lateness of the host's block against its deadline (ns), b = block
  road_block,       // the road starts a block: a = frames, b = 0
  in_fill,          // before the road's input pull: a = fill level, b = frames asked
  out_fill,         // before the road's output push: a = fill level, b = frames pushed
  dev_in_fill,      // before a device cycle's input push: a = fill level, b = frames
  dev_out_fill,     // before a device cycle's output pull: a = fill level, b = frames
  reprime,          // a = reason (reprime_reason_e), b = 0
  clock_wake,       // a stand-in device wakes: a = lateness against its deadline (ns), b = period (ns)
  clock_tick_end,   // the tick ends: a = its duration (ns), b = 0
  clock_reset,      // the schedule restarts from a late tick: a = time lost (ns), b = 0
  stream_cmd,       // the plug-in's stream thread receives a samples request: a = frames, b = 0
  vdev_late,        // the virtual device took positions before the client wrote them: a = frames dropped, b = 0
  srv_cycle,        // the test audio server's IO cycle wakes: a = lateness against its due time (ns), b = sample time
  vdev_in_req,      // the client's input request starts: a = sample time the device consumed, b = frames
  vdev_in_done,     // the client's input request ends: a = end of the positions it wrote, b = frames owed
  srv_read_done,    // the test audio server's IO cycle has read its input and notified: a = ns since it woke, b = sample time
  vdev_out_req,     // the client's output request starts: a = sample time the device posted, b = frames
  vdev_out_done,    // the client's output request ends: a = read position, b = frames delivered
  srv_cycle_end,    // the test audio server's IO cycle ends: a = ns since it woke, b = the IO steps' sleeps
                    // (voluntary switches) + 1000 x their preemptions (the last event)
};

enum reprime_reason_e : int {
  reason_start = 1,           // the road's start or a measurement
  reason_input_shortfall = 2,  // the input FIFO had less than a block
  reason_output_shortfall = 3,  // the output FIFO had less than a device buffer
  reason_output_overflow = 4,   // the output FIFO had no room for a block
  reason_resampler_primed = 5,  // the output resampler delivered its first frames
  reason_input_overflow = 6,    // the virtual device brought more than the input FIFO holds
};

bool enabled();
void record(ev_e e, int64_t a = 0, int64_t b = 0);
// Monotonic nanoseconds, the time base of the records.
int64_t now_ns();

}  // namespace rt_trace
