#pragma once
// What tarnel-host makes of the machine's stalls in a run: its audio thread's late blocks judged
// against the stall witness, and its dropouts judged by whether a witnessed stall of the machine
// falls in the time between the loss before it (or the start) and the block that returned the lost
// audio, or a thread of the road (road_watch_t) waited in the run queue then for longer than the
// road's FIFOs hold beyond their need (`headroom_ns`: the shorter of a host block and a device
// buffer). A device that keeps its time through a stall (`device_keeps_time`: it catches up on late
// cycles instead of starting its schedule again, as the test audio server does) only has the time
// the lost audio was on its way judged.

#include <cstdint>
#include <string>
#include <vector>

#include "plug-in/host/host_analysis.h"
#include "plug-in/host/host_losses.h"
#include "shared/stall_judge.h"
#include "shared/stall_road.h"

struct host_stall_t {
  int late = 0;                // late blocks of the audio thread
  int ours = 0;                // of them, not covered by the machine
  int dropouts_witnessed = 0;  // dropouts with a stall of the machine in their window
  int dropouts_road = 0;       // of them, witnessed by a road thread's wait alone
  bool stalled = false;        // the machine stalled during the run
  std::vector<bool> loss_witnessed;  // per loss (host_group_losses): every bad block of it witnessed
  // Per loss: the longest time the machine held the loop just before it (a road thread runnable
  // but not running or on a stopped CPU, or a late block of the audio thread that was the
  // machine's), in ms. Shorter than the headroom it loses nothing by itself, but a loop whose FIFO
  // margin is nearly used up (a drifting clock) loses that much earlier.
  std::vector<double> loss_hold_ms;
  int stops = 0;             // losses with a witnessed stall: each needs a stall of its own
  double longest_stop_ms = 0;  // the longest stop of a CPU the witness saw in the run
};

// Prints late_blocks=, late_blocks_ours=, dropouts_witnessed=, machine_stalled= and stall= (the
// verdict's text, the road's threads and the waits that witnessed dropouts or the first that none
// did) and returns the figures. `block_ns[b]` is block b's scheduled start; `road` is stopped.
host_stall_t host_stall_print(stall::stall_witness_t const& w, stall::block_clock_t const& clock,
                              stall::road_watch_t const& road,
                              std::vector<int64_t> const& block_ns, host_analysis_t const& a, int block, double rate,
                              int64_t headroom_ns, bool device_keeps_time);

// The run's losses in words, for the summary: how many bad blocks fell in witnessed stops of the
// machine and how many are ours, then the audio thread's late blocks likewise; "no bad or late
// block" for a clean run.
std::string host_stall_summary(int bad_blocks, host_stall_t const& st);
