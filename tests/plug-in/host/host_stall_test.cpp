// A loss of a run is excused only by a stop of the machine that could have cost it: for a device
// whose clock starts over after a late cycle (the time it lost stays in the FIFOs), any stop since
// the loss before; for one that catches up (the test audio server), only a stop while the lost
// audio was on its way.
#include <gtest/gtest.h>

#include <array>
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
  // The same through a device that catches up, with the reader of a 128-frame device buffer on
  // CPU `reader_cpu` all along: the stop of CPU 0 has its deadline at `s`, and its witness last
  // ran `ran_ms` before that; the reader then waits `wait_ms` in the run queue as the stop ends.
  int witnessed_under_reader(double s, double ms, double ran_ms, int reader_cpu, double wait_ms = 0) const {
    const int64_t from = at(s), to = from + static_cast<int64_t>(ms * 1e6);
    const stall::stall_witness_t w(2, {stall::gap_t{0, from, to, from - static_cast<int64_t>(ran_ms * 1e6)}});
    const stall::block_clock_t clock(block / rate);
    std::vector<stall::road_wait_t> waits;
    const int64_t wait_ns = static_cast<int64_t>(wait_ms * 1e6);
    if (wait_ns > 0) waits.push_back(stall::road_wait_t{0, to + wait_ns, wait_ns, reader_cpu});
    const stall::road_watch_t road({"tarnel-host/sink_thread"}, {stall::road_placement_t{0, t0 - period_ns, reader_cpu}},
                                   waits);
    const int64_t buffer_ns = static_cast<int64_t>(1e9 * 128 / rate);
    return host_stall_print(w, clock, road, block_ns, a, block, rate, buffer_ns, true).dropouts_witnessed;
  }
  // The same with the test audio server's IO thread and the reader each held by a run-queue wait
  // (`as_ms` ending at `s`, `reader_ms` beginning `after_ms` later), on no CPU that stopped.
  int witnessed_along_the_road(double s, double as_ms, double reader_ms, double after_ms) const {
    const stall::stall_witness_t w(2, {});
    const stall::block_clock_t clock(block / rate);
    const int64_t as_end = at(s), reader_from = as_end + static_cast<int64_t>(after_ms * 1e6);
    const int64_t reader_ns = static_cast<int64_t>(reader_ms * 1e6);
    const stall::road_watch_t road({"tarnel-audio-se/as_io", "tarnel-host/sink_thread"}, {},
                                   {stall::road_wait_t{0, as_end, static_cast<int64_t>(as_ms * 1e6), 1},
                                    stall::road_wait_t{1, reader_from + reader_ns, reader_ns, 1}});
    const int64_t buffer_ns = static_cast<int64_t>(1e9 * 128 / rate);
    return host_stall_print(w, clock, road, block_ns, a, block, rate, buffer_ns, true).dropouts_witnessed;
  }
  // The server's IO thread held `as_ms` by a run-queue wait ending at `s` on CPU 1, the reader on
  // CPU 0 all along, and stops of the witness: {CPU, deadline after the server's hold ended (ms),
  // how late the witness woke (ms), how long before the deadline it last ran (ms)}.
  int witnessed_with_stops(double s, double as_ms, std::vector<std::array<double, 4>> const& stops) const {
    const int64_t as_end = at(s);
    const auto ns = [](double ms) { return static_cast<int64_t>(ms * 1e6); };
    std::vector<stall::gap_t> gaps;
    for (auto const& g : stops)
      gaps.push_back(stall::gap_t{static_cast<int>(g[0]), as_end + ns(g[1]), as_end + ns(g[1] + g[2]), as_end + ns(g[1] - g[3])});
    const stall::stall_witness_t w(2, gaps);
    const stall::block_clock_t clock(block / rate);
    const stall::road_watch_t road({"tarnel-audio-se/as_io", "tarnel-host/sink_thread"},
                                   {stall::road_placement_t{0, t0 - period_ns, 1}, stall::road_placement_t{1, t0 - period_ns, 0}},
                                   {stall::road_wait_t{0, as_end, ns(as_ms), 1}});
    const int64_t buffer_ns = static_cast<int64_t>(1e9 * 128 / rate);
    return host_stall_print(w, clock, road, block_ns, a, block, rate, buffer_ns, true).dropouts_witnessed;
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
  clock.record(heard, before.at_ns, before, before, after);
  stall::road_watch_t road;
  road.stop();
  const host_stall_t st = host_stall_print(w, clock, road, r.block_ns, r.a, block, rate, period_ns, false);
  EXPECT_EQ(st.ours, 1);
  EXPECT_EQ(st.dropouts_witnessed, 0);
  EXPECT_EQ(host_stall_summary(r.a.dropouts, st),
            "1 bad block, not in a witnessed stop of this machine; ours; 1 late block, ours");
}

// One late block of a run with no loss, replayed: the previous block's work ended at the block's
// deadline; the pace's wake-up came `start_ms` after it, the thread runnable `start_wait_ms` and
// counted on the CPU `start_cpu_ms` meanwhile (CPU `slept_cpu` where it slept, `woke_cpu` where it
// woke); then its work took `work_ms`, `work_cpu_ms` of it on the CPU, asleep the rest. `stops`
// are the witness's gaps, in ms from the deadline. Whether the judge calls it ours.
struct late_row_t {
  const char* name;
  int block;
  double rate;
  double start_ms, start_wait_ms, start_cpu_ms;
  int slept_cpu, woke_cpu;
  double work_ms, work_cpu_ms;
  std::vector<std::array<double, 3>> stops;  // CPU, from, to
  int ours;
};

int ours_of(late_row_t const& row) {
  const int64_t t0 = stall::now_ns(), period = static_cast<int64_t>(1e9 * row.block / row.rate);
  std::vector<int64_t> block_ns;
  for (int b = 0; b < static_cast<int>(row.rate / row.block); ++b) block_ns.push_back(t0 + b * period);
  const int b = 100;
  const int64_t from = block_ns[b];
  const auto ns = [](double ms) { return static_cast<int64_t>(ms * 1e6); };
  std::vector<stall::gap_t> gaps;
  for (auto const& g : row.stops) gaps.push_back(stall::gap_t{static_cast<int>(g[0]), from + ns(g[1]), from + ns(g[2])});
  const stall::stall_witness_t w(16, gaps);
  stall::block_clock_t clock(row.block / row.rate);
  const stall::block_clock_t::sample_t before{from, 0, 0, row.slept_cpu, 0, 0, 0};
  const stall::block_clock_t::sample_t woke{from + ns(row.start_ms), ns(row.start_cpu_ms), ns(row.start_wait_ms),
                                            row.woke_cpu, 0, 1, 0};
  const bool slept = row.work_ms - row.work_cpu_ms > 1;
  const stall::block_clock_t::sample_t after{woke.at_ns + ns(row.work_ms), woke.cpu_ns + ns(row.work_cpu_ms), woke.wait_ns,
                                             row.woke_cpu, 0, slept ? 2 : 1, 0};
  clock.record(b, from, before, woke, after);
  stall::road_watch_t road;
  road.stop();
  host_analysis_t a;
  a.true_delay = delay;
  return host_stall_print(w, clock, road, block_ns, a, row.block, row.rate, period, true).ours;
}

// Nothing of ours runs between a block's end and the pace's return from its sleep: a block that
// began late and then worked within its period is the machine's, whatever the kernel counted as
// the thread's CPU time before it began (its catching up on timers and interrupts after a stop).
// Work that overran by itself stays ours: a hold or a spin, whenever it began.
TEST(host_stall, a_block_that_began_late_is_ours_only_for_what_its_work_added) {
  const late_row_t rows[] = {
      // Traced beside busy work: woken 9.1 ms late, 2.9 ms of that "on the CPU", 66 us of work.
      {"woken 9.1 ms late, then 0.07 ms of work", 256, 44100, 9.08, 1.1, 2.84, 0, 0, 0.066, 0.06, {}, 0},
      {"woken 25 ms late while its CPU stopped 6.8 ms, then 0.18 ms of work", 256, 44100, 25.07, 0.9, 2.7, 6, 6, 0.18,
       0.1, {{6, 10.0, 16.8}}, 0},
      {"a 64-frame block at 96 kHz woken 10.3 ms late, its CPU stopped 3.4 ms", 64, 96000, 10.3, 1.6, 3.45, 9, 14, 0.05,
       0.04, {{9, 2.0, 5.4}}, 0},
      {"woken on time, then held 100 ms in its work", 256, 44100, 0.02, 0.0, 0.0, 0, 0, 100.05, 0.05, {}, 1},
      {"woken 9.1 ms late, then held 100 ms in its work", 256, 44100, 9.08, 1.1, 2.84, 0, 0, 100.05, 0.05, {}, 1},
      {"woken 9 ms late while its CPU stopped 9 ms, then spun 9 ms", 256, 44100, 9.0, 0.0, 0.0, 0, 0, 9.0, 9.0,
       {{0, 0.0, 9.0}}, 1},
      {"woken on time, then spun 9 ms while its CPU stopped 9 ms under it", 256, 44100, 0.02, 0.0, 0.0, 0, 0, 9.0, 9.0,
       {{0, 0.02, 9.02}}, 0},
      {"woken on time, then held 100 ms while another CPU stopped 10 ms", 256, 44100, 0.02, 0.0, 0.0, 0, 0, 100.05, 0.05,
       {{3, 20.0, 30.0}}, 1},
  };
  for (late_row_t const& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ours_of(row), row.ours);
  }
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

// A witness sees a stop at its first deadline in it, up to its period after the stop began: a
// stop that held the reader for more than the device buffer (2.9 ms) can show as 2.4 ms, and
// counts from the witness's last run on that CPU. One that began at its deadline does not.
TEST(host_stall, a_stop_under_the_reader_counts_from_its_witness_last_run) {
  const run_t r;
  struct row_t {
    const char* name;
    double ms, ran_ms;
    int reader_cpu;
    int witnessed;
    double wait_ms = 0;
  } const rows[] = {
      {"2.4 ms past the deadline, the witness ran 1 ms before it, the reader's CPU", 2.4, 1.0, 0, 1},
      {"2.4 ms past the deadline, the witness ran just before it, the reader's CPU", 2.4, 0.05, 0, 0},
      {"2.4 ms past the deadline, the witness ran 1 ms before it, another CPU", 2.4, 1.0, 1, 0},
      {"3.0 ms past the deadline, the reader's CPU", 3.0, 0.05, 0, 1},
      // The reader woken onto the stopped CPU then waits for it in the run queue.
      {"1.8 ms past the deadline, the witness ran 1 ms before it, then a wait of 0.8 ms", 1.8, 1.0, 0, 1, 0.8},
      {"1.8 ms past the deadline, the witness ran just before it, then a wait of 0.8 ms", 1.8, 0.05, 0, 0, 0.8},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(r.witnessed_under_reader(5.36, row.ms, row.ran_ms, row.reader_cpu, row.wait_ms), row.witnessed);
  }
}

// The server's IO thread held 2.0 ms of a 2.9 ms device buffer and then the reader 1.2 ms lose
// the audio on its way as one hold of 3.2 ms would; each alone, the two apart, or the reader held
// while the server was, only for what it adds past the server's hold.
TEST(host_stall, holds_of_two_threads_one_after_the_other_add_up) {
  const run_t r;
  struct row_t {
    const char* name;
    double as_ms, reader_ms, after_ms;
    int witnessed;
  } const rows[] = {
      {"the server 2.0 ms, then the reader 1.2 ms", 2.0, 1.2, 0.0, 1},
      {"the server 2.0 ms, then the reader 0.5 ms a watch tick later", 2.0, 0.5, 0.9, 0},
      {"the server 2.0 ms, then the reader 1.2 ms a watch tick later", 2.0, 1.2, 0.9, 1},
      {"the server 2.0 ms, the reader 1.2 ms 5 ms later", 2.0, 1.2, 5.0, 0},
      {"both 1.5 ms at the same time", 1.5, 1.5, -1.5, 0},
      {"the server 2.0 ms, the reader 2.0 ms from 1.0 ms before the server's end", 2.0, 2.0, -1.0, 1},
      {"the server 2.0 ms, the reader 1.5 ms from 1.0 ms before the server's end", 2.0, 1.5, -1.0, 0},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(r.witnessed_along_the_road(5.36, row.as_ms, row.reader_ms, row.after_ms), row.witnessed);
  }
}

// A stop shorter than the witness's period counts as long as it made the witness late, never a
// period more: short late wake-ups of a virtual CPU are common (0.6 % of them here), and widened
// each would sum into a hold that was not. Beside a hold of the server, the reader's CPU stopped
// after it adds what it lasted past the server's end.
TEST(host_stall, a_short_stop_counts_for_what_it_made_the_witness_late) {
  const run_t r;
  struct row_t {
    const char* name;
    double as_ms;
    std::vector<std::array<double, 4>> stops;
    int witnessed;
  } const rows[] = {
      {"the server 2.1 ms, then the reader's CPU 0.9 ms", 2.1, {{0, 0.1, 0.9, 1.0}}, 1},
      {"the server 2.1 ms, then another CPU 0.9 ms", 2.1, {{1, 0.1, 0.9, 1.0}}, 0},
      {"the server 2.1 ms, then the reader's CPU 0.5 ms", 2.1, {{0, 0.1, 0.5, 1.0}}, 0},
      {"the server 1.5 ms, its CPU 0.3 ms late twice before", 1.5, {{1, -2.5, 0.3, 1.0}, {1, -1.2, 0.3, 1.0}}, 0},
      {"the server 1.5 ms, its CPU 1.2 ms late before", 1.5, {{1, -1.6, 1.2, 1.0}}, 1},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(r.witnessed_with_stops(5.36, row.as_ms, row.stops), row.witnessed);
  }
}

}  // namespace
