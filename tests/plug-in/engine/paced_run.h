#pragma once
// run_paced: host blocks through a processor at the host's pace, on a real-time thread as a host's
// audio thread runs, with the stall witness (shared/stall_witness.h) beside it. machine_stall_t
// gathers what the runs since its reset() say: a block of ours that came late (it slept or spent
// its CPU in our code) fails the case; a stall of the machine that the witness saw (a CPU stopped
// for longer than the loop rides out, or a late block covered by its thread's run-queue wait or
// its CPU's stop) skips it with the witness's figures. Without a witness nothing is excused.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plug-in/engine/plugin_processor.h"
#include "shared/stall_judge.h"
#include "shared/stall_road.h"
#include "shared/threading_utils.h"

class machine_stall_t {
 public:
  enum class verdict_e { clean, ours, machine };

  static void reset() { state() = fresh(); }
  // The start of the window since reset().
  static int64_t since() { return state().since; }
  // What a run (or a window of one) says.
  static void note(stall::verdict_t const& v) {
    state_t& s = state();
    s.late = v.late;
    if (v.ours > 0 && s.ours_text.empty()) s.ours_text = "a block of ours came late: " + v.text();
    if (v.stalled() && s.machine_text.empty()) s.machine_text = "the machine stalled: " + v.text();
  }
  // A thread of the road (the plug-in's stream threads, a feeder's clock and stream threads) that
  // the machine held longer than a block: a figure that such a stall can break (a re-prime, a lost
  // block) is excused by it, nothing else is.
  static void note_road(stall::road_stall_t const& r) {
    state_t& s = state();
    if (r.stalled && s.road_text.empty()) s.road_text = "a thread of the road was held by the machine: " + r.text;
  }
  static std::string const& road_text() { return state().road_text; }
  // Whether the last run's block `block` came late and the witness put it on the machine, however
  // short its stall: a bound on that one block is excused by it, nothing else is.
  static bool machine_took(int block) {
    for (stall::late_block_t const& b : state().late)
      if (b.block == block) return b.machine;
    return false;
  }
  // A late block of ours once (then clean: the case judges on), else whether the machine stalled.
  static verdict_e verdict() {
    state_t const& s = state();
    if (!s.ours_text.empty()) return s.ours_reported ? verdict_e::clean : verdict_e::ours;
    return s.machine_text.empty() ? verdict_e::clean : verdict_e::machine;
  }
  static bool seen() { return verdict() != verdict_e::clean; }
  static std::string text() {
    state_t const& s = state();
    return s.ours_text.empty() ? s.machine_text : s.ours_text;
  }
  // text(), and a late block of ours counts as reported.
  static std::string report() {
    state().ours_reported = !state().ours_text.empty();
    return text();
  }

 private:
  struct state_t {
    int64_t since = 0;
    void const* test = nullptr;  // what a case leaves is not the next case's
    std::string ours_text, machine_text, road_text;
    bool ours_reported = false;
    std::vector<stall::late_block_t> late;  // the last run's
  };
  static state_t fresh() {
    state_t s;
    s.since = stall::now_ns();
    s.test = current_test();
    return s;
  }
  static void const* current_test() { return ::testing::UnitTest::GetInstance()->current_test_info(); }
  static state_t& state() {
    static state_t s;
    if (s.test != current_test()) s = fresh();
    return s;
  }
};

// In a real-time case's body, before judging what a paced run returned: fails for a late block of
// ours, skips for a witnessed stall of the machine.
#define SKIP_IF_MACHINE_STALLED()                            \
  switch (machine_stall_t::verdict()) {                      \
    case machine_stall_t::verdict_e::ours:                   \
      ADD_FAILURE() << machine_stall_t::report();            \
      break;                                                 \
    case machine_stall_t::verdict_e::machine:                \
      GTEST_SKIP() << machine_stall_t::text();               \
    case machine_stall_t::verdict_e::clean:                  \
      break;                                                 \
  }

// Where a figure that a stall of the road breaks has failed: skips for a witnessed one, with its
// figures. Use it only on that branch, so that a clean figure is judged whatever the road saw.
#define SKIP_IF_ROAD_STALLED()                                                   \
  if (!machine_stall_t::road_text().empty()) GTEST_SKIP() << machine_stall_t::road_text()

// Where figures of paced runs are judged, `ok` saying whether they hold: a late block of ours fails
// the case whatever they say; figures that failed are excused (the case skipped, with the
// witness's figures) only by a witnessed stall of the machine or of the road; figures that hold
// are judged whatever the machine did.
#define SKIP_IF_STALLED_UNLESS(ok)                                                           \
  do {                                                                                       \
    const bool figures_hold = (ok);                                                          \
    if (machine_stall_t::verdict() == machine_stall_t::verdict_e::ours) {                    \
      ADD_FAILURE() << machine_stall_t::report();                                            \
    } else if (!figures_hold) {                                                              \
      if (machine_stall_t::verdict() == machine_stall_t::verdict_e::machine)                 \
        GTEST_SKIP() << machine_stall_t::text();                                             \
      SKIP_IF_ROAD_STALLED();                                                                \
    }                                                                                        \
  } while (false)

// Runs `blocks` host blocks at the host's pace, block b `frames_of(b)` frames long (at most
// `max_frames`, as a host that splits its blocks sends them); `in` fills the host input of block b,
// `out` sees its output. A block's lateness is taken when its work is done, so a processBlock that
// blocks is late itself, and its thread's figures say whose it was.
template <class P, class Frames, class In, class Out>
void run_paced_blocks(P& p, int blocks, int max_frames, double rate, Frames&& frames_of, In&& in, Out&& out) {
  stall::stall_witness_t witness;
  stall::road_watch_t road;
  const double period_s = max_frames / rate;
  stall::block_clock_t clock(period_s);
  const int64_t from = stall::now_ns();
  std::thread audio([&] {
    juce::AudioBuffer<float> buffer(2, max_frames);
    juce::MidiBuffer midi;
    shared::raise_thread_priority(period_s, period_s * 0.25, period_s * 0.75);
    clock.begin();
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) {
      const int n = std::clamp(static_cast<int>(frames_of(b)), 1, max_frames);
      buffer.setSize(2, n, false, false, true);
      in(buffer, b);
      p.processBlock(buffer, midi);
      out(buffer, b);
      clock.block_done(b, std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count());
      next += std::chrono::nanoseconds(static_cast<int64_t>(1e9 * n / rate));
      std::this_thread::sleep_until(next);
      clock.woke();
    }
  });
  audio.join();
  road.stop();
  const int64_t to = stall::now_ns();
  machine_stall_t::note(stall::judge(witness, &clock, from, to));
  machine_stall_t::note_road(stall::road_stall(road, witness, from, to, static_cast<int64_t>(period_s * 1e9)));
}

// Runs `blocks` host blocks of `frames` each at the host's pace (run_paced_blocks).
template <class P, class In, class Out>
void run_paced(P& p, int blocks, int frames, double rate, In&& in, Out&& out) {
  run_paced_blocks(p, blocks, frames, rate, [frames](int) { return frames; }, std::forward<In>(in), std::forward<Out>(out));
}
