#include "plug-in/host/host_stall.h"

#include <algorithm>
#include <cstdio>

host_stall_t host_stall_print(stall::stall_witness_t const& w, stall::block_clock_t const& clock,
                              std::vector<int64_t> const& block_ns, host_analysis_t const& a, int block, double rate) {
  host_stall_t r;
  if (block_ns.empty()) return r;
  // The loop's time: from its first block's start to its last block's end.
  const int64_t run_from = block_ns.front(), run_to = block_ns.back() + static_cast<int64_t>(2e9 * block / rate);
  const stall::verdict_t v = stall::judge(w, &clock, run_from, run_to);
  r.late = static_cast<int>(v.late.size());
  r.ours = v.ours;
  r.stalled = v.stalled();
  // Lost audio went in at the block that played it and came back at the one that returned it; a
  // stall of any thread of the loop in between (or just before, while the FIFOs ran low) loses it.
  const int64_t slack_ns = static_cast<int64_t>(2 * stall::margin_ms * 1e6);
  const int last = static_cast<int>(block_ns.size()) - 1;
  for (int at : a.bad_at) {
    const int out_block = std::clamp(at / block, 0, last);
    const int in_block = std::clamp((at - std::max(a.true_delay, 0)) / block, 0, last);
    const int64_t from = block_ns[static_cast<size_t>(in_block)] - slack_ns;
    const int64_t to = block_ns[static_cast<size_t>(out_block)] + static_cast<int64_t>(1e9 * block / rate) + slack_ns;
    if (stall::judge(w, &clock, from, to).stalled()) ++r.dropouts_witnessed;
  }
  std::printf("late_blocks=%d\nlate_blocks_ours=%d\ndropouts_witnessed=%d\nmachine_stalled=%d\nstall=%s\n", r.late,
              r.ours, r.dropouts_witnessed, r.stalled ? 1 : 0, v.text().c_str());
  return r;
}
