// A loss of a run is excused only by a stop of the machine that could have cost it: for a device
// whose clock starts over after a late cycle (the time it lost stays in the FIFOs), any stop since
// the loss before; for one that catches up (the test audio server), only a stop while the lost
// audio was on its way.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plug-in/host/host_stall.h"

namespace {

constexpr double rate = 44100;
constexpr int block = 256;
constexpr int delay = 3200;  // the virtual path's at 128 frames
constexpr int64_t period_ns = static_cast<int64_t>(1e9 * block / rate);

struct run_t {
  int64_t t0 = stall::now_ns();
  std::vector<int64_t> block_ns;
  host_analysis_t a;
  run_t() {
    for (int b = 0; b < static_cast<int>(10 * rate / block); ++b) block_ns.push_back(t0 + b * period_ns);
    a.true_delay = delay;
    a.dropouts = 1;
    a.bad_at = {static_cast<int>(5.4 * rate) / block * block};
  }
  int64_t at(double s) const { return t0 + static_cast<int64_t>(s * 1e9); }
  // The dropouts the judge gives the machine, with a replayed stop of `ms` on CPU 0 at `s`.
  int witnessed(double s, double ms, bool device_keeps_time) const {
    const stall::stall_witness_t w(1, {stall::gap_t{0, at(s), at(s) + static_cast<int64_t>(ms * 1e6)}});
    const stall::block_clock_t clock(block / rate);
    stall::road_watch_t road;
    road.stop();
    return host_stall_print(w, clock, road, block_ns, a, block, rate, period_ns, device_keeps_time).dropouts_witnessed;
  }
};

TEST(host_stall, a_stop_excuses_a_loss_only_where_it_could_have_cost_it) {
  const run_t r;
  // The lost audio went in about 73 ms before it came out at 5.4 s.
  struct row_t {
    const char* name;
    double at_s, ms;
    bool keeps_time;
    int witnessed;
  } const rows[] = {
      {"a long stop seconds before, a device that lost time", 0.2, 25, false, 1},
      {"a long stop seconds before, a device that catches up", 0.2, 25, true, 0},
      {"a long stop while the audio was on its way", 5.36, 25, true, 1},
      {"a short stop while the audio was on its way, no road thread held", 5.36, 5, true, 0},
      {"a long stop after the loss came out", 5.6, 25, true, 0},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(r.witnessed(row.at_s, row.ms, row.keeps_time), row.witnessed);
  }
}

// The stop seconds before would excuse the loss of a device that lost time (above), but the
// block that heard the loss was late by a sleep of ours: that alone can have cost it.
TEST(host_stall, a_late_block_of_ours_on_the_way_makes_the_loss_ours) {
  const run_t r;
  const stall::stall_witness_t w(1, {stall::gap_t{0, r.at(0.2), r.at(0.2) + 25'000'000}});
  stall::block_clock_t clock(block / rate);
  const int heard = r.a.bad_at[0] / block;
  stall::block_clock_t::sample_t before;
  before.at_ns = r.block_ns[static_cast<size_t>(heard)];
  before.cpu = 0;
  stall::block_clock_t::sample_t after = before;
  after.at_ns += period_ns + 25'000'000;  // asleep, neither waiting for a CPU nor on a stopped one
  after.cpu_ns = 100'000;
  clock.record(heard, before.at_ns, before, 0, after);
  stall::road_watch_t road;
  road.stop();
  const host_stall_t st = host_stall_print(w, clock, road, r.block_ns, r.a, block, rate, period_ns, false);
  EXPECT_EQ(st.ours, 1);
  EXPECT_EQ(st.dropouts_witnessed, 0);
  EXPECT_EQ(host_stall_summary(r.a.dropouts, st),
            "1 bad block, not in a witnessed stop of this machine; ours; 1 late block, ours");
}

// Bad blocks of one loss count one stop; a loss seconds later with a stop of its own, another.
TEST(host_stall, the_stops_are_counted_once_a_loss) {
  run_t r;
  const int first = static_cast<int>(5.4 * rate) / block * block;
  const int later = static_cast<int>(8.4 * rate) / block * block;
  r.a.bad_at = {first, first + block, later};
  r.a.dropouts = 3;
  const auto stop_at = [&](double s) { return stall::gap_t{0, r.at(s), r.at(s) + 25'000'000}; };
  const stall::stall_witness_t w(1, {stop_at(5.36), stop_at(8.36)});
  const stall::block_clock_t clock(block / rate);
  stall::road_watch_t road;
  road.stop();
  const host_stall_t st = host_stall_print(w, clock, road, r.block_ns, r.a, block, rate, period_ns, true);
  EXPECT_EQ(st.dropouts_witnessed, 3);
  EXPECT_EQ(st.stops, 2);
  EXPECT_NEAR(st.longest_stop_ms, 25.0, 0.01);
  EXPECT_EQ(host_stall_summary(r.a.dropouts, st),
            "3 bad blocks, all in 2 stops of this machine's CPUs of up to 25 ms; none of ours; no late block");
}

TEST(host_stall, the_summary_says_whose_the_losses_were) {
  const auto stall_of = [](int late, int ours, int witnessed, int road, int stops, double longest,
                           std::vector<bool> loss_witnessed, std::vector<double> hold) {
    host_stall_t st;
    st.late = late;
    st.ours = ours;
    st.dropouts_witnessed = witnessed;
    st.dropouts_road = road;
    st.stops = stops;
    st.longest_stop_ms = longest;
    st.loss_witnessed = std::move(loss_witnessed);
    st.loss_hold_ms = std::move(hold);
    return st;
  };
  struct row_t {
    int bad;
    host_stall_t st;
    const char* text;
  } const rows[] = {
      {0, stall_of(0, 0, 0, 0, 0, 0.4, {}, {}), "no bad or late block"},
      {218, stall_of(24, 0, 218, 0, 19, 27.9, {true, true}, {3.0, 12.0}),
       "218 bad blocks, all in 19 stops of this machine's CPUs of up to 28 ms; none of ours; 24 late blocks, none of "
       "ours"},
      // The hold before a loss that is ours says nothing of the machine's stops.
      {10, stall_of(0, 0, 7, 2, 2, 3.0, {true, false}, {12.4, 30.0}),
       "10 bad blocks, 7 in 2 stops of this machine of up to 12 ms; 3 ours; no late block"},
      {1, stall_of(1, 1, 0, 0, 0, 0.2, {false}, {0.0}),
       "1 bad block, not in a witnessed stop of this machine; ours; 1 late block, ours"},
      {1, stall_of(0, 0, 1, 0, 1, 6.0, {true}, {6.0}),
       "1 bad block, in a stop of this machine's CPUs of up to 6 ms; not ours; no late block"},
      {0, stall_of(3, 1, 0, 0, 0, 9.0, {}, {}), "no bad block; 3 late blocks, 1 ours"},
  };
  for (const row_t& row : rows) EXPECT_EQ(host_stall_summary(row.bad, row.st), row.text);
}

}  // namespace
