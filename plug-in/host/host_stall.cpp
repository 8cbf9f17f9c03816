#include "plug-in/host/host_stall.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// The longest hold of the machine on the loop in [from, to]: the longest run-queue wait of a road
// thread with the stop of a CPU it was on just before (its timer could not fire there), a
// witnessed stop of a CPU while a road thread was on it, or a late block of the audio thread that
// the judge gave the machine.
double machine_hold_ms(stall::stall_witness_t const& w, stall::road_watch_t const& road, stall::verdict_t const& v,
                       int64_t from_ns, int64_t to_ns) {
  const stall::road_wait_t rw = road.longest(from_ns, to_ns);
  double hold = rw.thread >= 0 ? rw.ms() + stall::wait_stop_ms(road, w, rw, 0) : 0.0;
  for (stall::gap_t const& g : w.gaps(from_ns, to_ns, 0.0))
    if (road.on_cpu(g.cpu, g.from_ns, g.to_ns) >= 0) hold = std::max(hold, g.ms());
  for (stall::late_block_t const& b : v.late)
    if (b.machine && b.end_ns >= from_ns && b.from_ns <= to_ns) hold = std::max(hold, b.late_ms);
  return hold;
}

}  // namespace

host_stall_t host_stall_print(stall::stall_witness_t const& w, stall::block_clock_t const& clock,
                              stall::road_watch_t const& road,
                              std::vector<int64_t> const& block_ns, host_analysis_t const& a, int block, double rate,
                              int64_t headroom_ns, bool device_keeps_time) {
  host_stall_t r;
  if (block_ns.empty()) return r;
  // The loop's time: from its first block's start to its last block's end.
  const int64_t run_from = block_ns.front(), run_to = block_ns.back() + static_cast<int64_t>(2e9 * block / rate);
  const stall::verdict_t v = stall::judge(w, &clock, run_from, run_to);
  r.late = static_cast<int>(v.late.size());
  r.ours = v.ours;
  r.stalled = v.stalled();
  r.longest_stop_ms = v.worst.ms();
  // Lost audio went in at the block that played it and came back at the one that returned it; a
  // stall of any thread of the loop in between (or just before, while the FIFOs ran low) loses it.
  const int64_t slack_ns = static_cast<int64_t>(2 * stall::margin_ms * 1e6);
  const int last = static_cast<int>(block_ns.size()) - 1;
  const int64_t period_ns = static_cast<int64_t>(1e9 * block / rate);
  constexpr int64_t hold_window_ns = 40'000'000;
  std::string road_text;
  bool unwitnessed_shown = false;
  int road_shown = 0;
  // Time a device lost while its thread waited stays lost in the FIFOs (the output one fuller, the
  // input one emptier) until the loss that re-aligns them, which may come seconds later: a loss is
  // the machine's when a stall long enough to cost audio fell between the loss before it (or the
  // start) and it. Each loss needs a stall of its own. A device that catches up on its late cycles
  // loses no time: a stall costs its audio at once, so only one while the lost audio was on its way
  // can excuse it.
  const std::vector<host_loss_t> losses = host_group_losses(a, block);
  int event_in_block = 0, event_out_block = -1;
  size_t loss = 0;
  int stop_counted = -1;
  int64_t since_ns = block_ns.front() - slack_ns;
  for (int k = 0; k < static_cast<int>(a.bad_at.size()); ++k) {
    const int at = a.bad_at[static_cast<size_t>(k)];
    const int out_block = std::clamp(at / block, 0, last);
    const int in_block = std::clamp((at - std::max(a.true_delay, 0)) / block, 0, last);
    if (loss < losses.size() && k == losses[loss].first) {
      if (event_out_block >= 0) since_ns = block_ns[static_cast<size_t>(event_out_block)] + period_ns;
      event_in_block = in_block;
      r.loss_witnessed.push_back(true);
      // A FIFO that runs dry early does so while a thread of the loop is held, right before the
      // block that heard it: the hold and the catching up after it span a few device cycles.
      const int64_t near_ns = block_ns[static_cast<size_t>(out_block)];
      r.loss_hold_ms.push_back(machine_hold_ms(w, road, v, near_ns - hold_window_ns, near_ns + period_ns));
      ++loss;
    }
    event_out_block = out_block;
    const int64_t from = block_ns[static_cast<size_t>(in_block)] - slack_ns;
    const int64_t to = block_ns[static_cast<size_t>(out_block)] + period_ns + slack_ns;
    // A late block of ours while the loss's audio was on its way can have cost it by itself: then
    // no stall before excuses it.
    const bool ours_on_its_way = std::any_of(v.late.begin(), v.late.end(), [&](stall::late_block_t const& b) {
      return !b.machine && b.block >= event_in_block - 1 && b.block <= out_block;
    });
    if (ours_on_its_way) {
      r.loss_witnessed.back() = false;
      if (!unwitnessed_shown) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "; dropout at %.3f s ours: a late block of ours on its way",
                      static_cast<double>(block_ns[static_cast<size_t>(out_block)] - w.started_ns()) / 1e9);
        road_text += buf;
        unwitnessed_shown = true;
      }
      continue;
    }
    // How far back a stall can have cost this loss.
    const int64_t back_ns = device_keeps_time ? INT64_MAX : since_ns;
    // The loss this bad block belongs to counts once among the stops.
    const int this_loss = static_cast<int>(loss) - 1;
    auto witnessed = [&] {
      ++r.dropouts_witnessed;
      if (this_loss != stop_counted) ++r.stops, stop_counted = this_loss;
    };
    if (stall::judge(w, &clock, std::min(from, back_ns), to).stalled()) {
      witnessed();
      continue;
    }
    const int64_t window_from = std::min(block_ns[static_cast<size_t>(event_in_block)] - period_ns, back_ns);
    const int64_t window_to = block_ns[static_cast<size_t>(out_block)] + period_ns;
    const stall::road_stall_t rs = stall::road_stall(road, w, window_from, window_to, headroom_ns);
    const bool by_road = rs.stalled;
    const std::string& why = rs.text;
    if (by_road) witnessed(), ++r.dropouts_road;
    if (!by_road) r.loss_witnessed.back() = false;
    if (by_road ? road_shown++ < 3 : !unwitnessed_shown) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "; dropout at %.3f s %s: ",
                    static_cast<double>(block_ns[static_cast<size_t>(out_block)] - w.started_ns()) / 1e9,
                    by_road ? "witnessed" : "unwitnessed");
      road_text += buf + why;
      unwitnessed_shown |= !by_road;
    }
  }
  if (r.dropouts_road > 0) r.stalled = true;
  std::printf("late_blocks=%d\nlate_blocks_ours=%d\ndropouts_witnessed=%d\ndropouts_road=%d\nmachine_stalled=%d\nstall=%s\n", r.late,
              r.ours, r.dropouts_witnessed, r.dropouts_road, r.stalled ? 1 : 0, (v.text() + "; road " + road.state() + road_text).c_str());
  return r;
}

std::string host_stall_summary(int bad_blocks, host_stall_t const& st) {
  if (bad_blocks <= 0 && st.late <= 0) return "no bad or late block";
  auto count = [](int n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
  auto ours = [](int n, int of) {
    if (n == 0) return std::string(of == 1 ? "not ours" : "none of ours");
    if (n == of) return std::string(of == 1 ? "ours" : "all ours");
    return std::to_string(n) + " ours";
  };
  std::string text = "no bad block";
  if (bad_blocks > 0) {
    const int theirs = std::clamp(st.dropouts_witnessed, 0, bad_blocks);
    text = count(bad_blocks, "bad block");
    if (theirs == 0) {
      text += bad_blocks == 1 ? ", not" : ", none";
      text += " in a witnessed stop of this machine";
    } else {
      double up_to = st.longest_stop_ms;
      for (size_t i = 0; i < st.loss_hold_ms.size() && i < st.loss_witnessed.size(); ++i)
        if (st.loss_witnessed[i]) up_to = std::max(up_to, st.loss_hold_ms[i]);
      const int stops = std::max(st.stops, 1);
      const std::string share = theirs == bad_blocks ? (bad_blocks == 1 ? "" : "all ") : std::to_string(theirs) + " ";
      char buf[48];
      std::snprintf(buf, sizeof buf, " of up to %.0f ms", up_to);
      // A road thread held on a CPU that ran others is the machine's too, though no CPU stopped.
      text += ", " + share + "in " + (stops == 1 ? std::string("a stop") : count(stops, "stop")) + " of this machine" +
              (st.dropouts_road > 0 ? "" : "'s CPUs") + buf;
    }
    text += "; " + ours(bad_blocks - theirs, bad_blocks);
  }
  text += "; " + (st.late <= 0 ? std::string("no late block") : count(st.late, "late block") + ", " + ours(st.ours, st.late));
  return text;
}
