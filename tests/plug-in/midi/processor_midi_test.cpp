/*
 * Drives a MIDI processor against a fake MIDI system and checks what reaches its log: clock bytes,
 * All Notes Off messages and time-stamped events. In most tests fake time starts at t0 and stops
 * the clock thread at a limit, so a test picks an output, waits until that thread blocks where it
 * needs the full run of ticks, and then reads a snapshot. One test uses the real clock instead,
 * and the last lets fake time run without a limit while four threads call the processor at once.
 * Timing of forwarded events goes through midi_timeline_step first, whose result forward_block
 * takes as the block's position.
 */
#include "plug-in/midi/processor_midi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "tests/plug-in/midi/midi_fakes.h"

namespace {

constexpr long double t0 = 100.0L;

// 0xF8 is the MIDI timing clock status byte; the whole message is that single byte.
bool is_clock(const midi_record_t& r) { return r.bytes == std::vector<uint8_t>{0xF8}; }

struct midi_fixture_t {
  // The limit is an absolute time, not a duration, hence the t0 + n in the tests. Without one the
  // clock thread is never held back.
  explicit midi_fixture_t(long double limit = std::numeric_limits<long double>::infinity())
      : time(limit, t0), system([this] { return time.now(); }), midi(system, &sink, time) {
    // The sink is built before the processor, which takes its address, so its target can be set
    // only here.
    sink.target = &midi;
    system.set_outputs({"Synth A", "Synth B", "Broken"});
    system.set_failing("Broken");
  }
  // Declaration order matters: the processor refers to the three members above it, so it must be
  // built last and destroyed first.
  fake_time_t time;
  fake_midi_system_t system;
  forwarding_sink_t<processor_midi_t> sink;
  processor_midi_t midi;
};

// MIDI clock runs at 24 ticks per quarter note, so 120 BPM, 2 quarter notes per second, gives 48.
TEST(processor_midi, an_open_output_gets_48_clock_bytes_per_second_at_120_bpm_the_first_at_once) {
  midi_fixture_t f(t0 + 10.0L);
  f.midi.set_midi_output_device("Synth A");
  EXPECT_EQ(f.midi.output_device(), "Synth A");
  ASSERT_TRUE(f.time.wait_until_blocked());
  std::vector<midi_record_t> rec = f.system.log->snapshot();
  ASSERT_FALSE(rec.empty());
  // Exact equality: the first tick goes out without waiting for an interval to pass.
  EXPECT_EQ(rec[0].t, t0);
  // Nine windows out of ten seconds, so the last one is complete. Their edges lie 0.1 ms early, so
  // that a tick due exactly on a second, such as tick 48 at t0 + 1, counts in the window it opens
  // even when rounding puts it slightly before.
  for (int second = 0; second < 9; ++second) {
    long n = std::count_if(rec.begin(), rec.end(), [&](const midi_record_t& r) {
      return is_clock(r) && r.t >= t0 + second - 1e-4L && r.t < t0 + second + 1 - 1e-4L;
    });
    EXPECT_EQ(n, 48) << second;
  }
  EXPECT_EQ(f.system.log->started, std::vector<std::string>{"Synth A"});
}

TEST(processor_midi, in_real_time_an_open_output_gets_48_plus_minus_1_clock_bytes_per_second) {
  mc_time_it& real = mc_system_time();
  fake_midi_system_t system([&] { return real.now(); });
  system.set_outputs({"Synth A"});
  forwarding_sink_t<processor_midi_t> sink;
  processor_midi_t midi(system, &sink, real);
  sink.target = &midi;
  midi.set_midi_output_device("Synth A");
  std::vector<long double> ticks;
  for (int i = 0; i < 1000; ++i) {  // about 1.5 s; at most 20 s on a starved machine
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ticks.clear();
    for (const midi_record_t& r : system.log->snapshot())
      if (is_clock(r)) ticks.push_back(r.t);
    // 73 ticks are enough for 24 window starts with 48 ticks after each.
    if (ticks.size() > 72) break;
  }
  // Ends the clock; the checks below use the ticks copied by the last pass of the loop.
  midi.set_midi_output_device("None");
  ASSERT_GT(ticks.size(), 72u);
  // One-second windows from each of the first 24 ticks (half a tick in); the median is robust
  // against one tick delayed by a busy machine.
  std::vector<long> counts;
  for (size_t w = 0; w < 24; ++w) {
    // 10.4 ms is half of the 20.83 ms spacing, which keeps both window edges away from a tick. The
    // window from tick w should hold ticks w + 1 to w + 48; for the last, w = 23, that ends at
    // tick 71, still within the 73 collected.
    long double from = ticks[w] + 0.0104L;
    counts.push_back(std::count_if(ticks.begin(), ticks.end(), [&](long double t) { return t >= from && t < from + 1.0L; }));
  }
  std::nth_element(counts.begin(), counts.begin() + 12, counts.end());
  EXPECT_NEAR(counts[12], 48, 1);
}

TEST(processor_midi, a_change_to_60_bpm_spaces_the_ticks_41_667_ms_apart_after_the_pending_one) {
  midi_fixture_t f(t0 + 2.0L);
  // Set before an output is chosen, since the clock starts ticking with that choice.
  f.sink.on_tick = [&](int n) {
    if (n == 11) f.midi.set_midi_clock(60);  // from the clock thread, right after tick 10
  };
  f.midi.set_midi_output_device("Synth B");
  ASSERT_TRUE(f.time.wait_until_blocked());
  f.midi.set_midi_output_device("None");
  std::vector<long double> ticks;
  for (const midi_record_t& r : f.system.log->snapshot())
    if (is_clock(r)) ticks.push_back(r.t);
  ASSERT_GT(ticks.size(), 20u);
  // Tick 11 was already pending when the tempo changed, so the gap from tick 10 to 11 is still
  // 20.83 ms. From tick 12 on, 60 BPM gives 24 ticks per second, 41.667 ms apart.
  for (size_t k = 1; k < 12; ++k) EXPECT_NEAR(static_cast<double>(ticks[k] - ticks[k - 1]), 0.0208333, 2e-5) << k;
  for (size_t k = 12; k < ticks.size(); ++k) EXPECT_NEAR(static_cast<double>(ticks[k] - ticks[k - 1]), 0.0416667, 2e-5) << k;
  EXPECT_EQ(f.midi.clock(), 60.0);
}

TEST(processor_midi, choosing_none_sends_exactly_sixteen_all_notes_off_and_then_nothing) {
  midi_fixture_t f(t0 + 1.0L);
  f.midi.set_midi_output_device("Synth A");
  ASSERT_TRUE(f.time.wait_until_blocked());
  f.midi.set_midi_output_device("None");
  EXPECT_EQ(f.midi.output_device(), "None");
  EXPECT_FALSE(f.midi.is_open());
  std::vector<midi_record_t> rec = f.system.log->snapshot();
  auto first_off = std::find_if(rec.begin(), rec.end(), [](const midi_record_t& r) { return !is_clock(r); });
  // Counting from the first other message to the end of the log also proves that no clock byte
  // comes between or after the sixteen.
  ASSERT_EQ(rec.end() - first_off, 16);
  for (int c = 0; c < 16; ++c) {
    // Control change on channel c, controller 123 (All Notes Off), value 0.
    EXPECT_EQ(first_off[c].bytes, (std::vector<uint8_t>{static_cast<uint8_t>(0xB0 + c), 0x7B, 0x00})) << c;
    // Sent at once, without a time stamp.
    EXPECT_FALSE(first_off[c].scheduled);
  }
  EXPECT_EQ(f.system.log->closed, std::vector<std::string>{"Synth A"});
  // The clock thread is joined: nothing more can arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.system.log->snapshot().size(), rec.size());
  // "None" again, with nothing open, sends nothing.
  f.midi.set_midi_output_device("None");
  EXPECT_EQ(f.system.log->snapshot().size(), rec.size());
}

TEST(processor_midi, device_choices) {
  midi_fixture_t f(t0 + 0.1L);
  f.midi.set_midi_output_device("Synth A");
  ASSERT_TRUE(f.time.wait_until_blocked());
  // The clock thread is blocked at the limit, so this count can grow only through something the
  // choices below cause.
  size_t ticks_a = f.system.log->snapshot().size();
  // The open device again: nothing happens, the clock keeps its grid.
  f.midi.set_midi_output_device("Synth A");
  EXPECT_EQ(f.system.log->opened.size(), 1u);
  EXPECT_EQ(f.system.log->snapshot().size(), ticks_a);
  // Another device: the first closes without All Notes Off, the clock moves over and ticks at once.
  f.midi.set_midi_output_device("Synth B");
  EXPECT_EQ(f.midi.output_device(), "Synth B");
  std::vector<std::string> closed = f.system.log->closed;
  EXPECT_EQ(closed, std::vector<std::string>{"Synth A"});
  // The first tick on the new port comes from the clock thread, so it is polled for, 30 s at most.
  // It needs no advance of fake time, which still stands at the limit.
  for (int i = 0; i < 6000 && f.system.log->snapshot().size() == ticks_a; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<midi_record_t> rec = f.system.log->snapshot();
  ASSERT_GT(rec.size(), ticks_a);
  for (size_t i = 0; i < rec.size(); ++i) {
    EXPECT_TRUE(is_clock(rec[i])) << i;
    // The records split cleanly at ticks_a: no tick reaches the old port once the new one is in
    // use.
    EXPECT_EQ(rec[i].port, i < ticks_a ? "Synth A" : "Synth B") << i;
  }
  // A missing name and one that fails to open both give "None" and close what was open.
  for (const char* name : {"Nowhere", "Broken"}) {
    f.midi.set_midi_output_device(name);
    EXPECT_EQ(f.midi.output_device(), "None") << name;
    EXPECT_FALSE(f.midi.is_open()) << name;
  }
  // Synth B appears once: "Nowhere" closed it, and "Broken" then found nothing open.
  EXPECT_EQ(f.system.log->closed, (std::vector<std::string>{"Synth A", "Synth B"}));
}

TEST(processor_midi, an_unplugged_device_switches_to_none_and_stays_there_when_it_returns) {
  midi_fixture_t f(t0 + 0.1L);
  f.midi.set_midi_output_device("Synth A");
  f.midi.device_list_changed();  // still listed: nothing changes
  EXPECT_EQ(f.midi.output_device(), "Synth A");
  f.system.set_outputs({"Synth B"});
  f.midi.device_list_changed();
  EXPECT_EQ(f.midi.output_device(), "None");
  std::vector<midi_record_t> rec = f.system.log->snapshot();
  // The clock may still be ticking here, so the messages are picked out by content rather than by
  // position.
  EXPECT_EQ(std::count_if(rec.begin(), rec.end(), [](const midi_record_t& r) { return r.bytes.size() == 3 && r.bytes[1] == 0x7B; }), 16);
  f.system.set_outputs({"Synth A", "Synth B"});
  f.midi.device_list_changed();
  EXPECT_EQ(f.midi.output_device(), "None");
  // Still the single opening from the start: a returning name does not bring the earlier choice
  // back.
  EXPECT_EQ(f.system.log->opened.size(), 1u);
}

TEST(processor_midi, host_tempo_follows_only_with_sync_on_and_only_usable_tempi) {
  midi_fixture_t f(t0 + 0.1L);
  EXPECT_FALSE(f.midi.follow_host_tempo(90));  // no generator yet
  f.midi.set_midi_output_device("None");       // creates the generator, as the state restore does
  EXPECT_FALSE(f.midi.follow_host_tempo(90));  // sync off
  f.midi.set_midi_sync(true);
  struct row_t {
    double host;
    bool changes;
    double clock;
  };
  // The rows build on each other, each starting from the clock the previous one left. Zero,
  // negative, NaN and infinite tempi are ignored, and the others are clamped to 5..999. So 2000
  // changes 90 to 999, but 1500 then clamps to the same 999 and reports no change.
  for (row_t row : {row_t{90, true, 90}, row_t{90, false, 90}, row_t{0, false, 90}, row_t{-120, false, 90},
                    row_t{std::nan(""), false, 90}, row_t{HUGE_VAL, false, 90}, row_t{2000, true, 999}, row_t{1500, false, 999},
                    row_t{1, true, 5}, row_t{120, true, 120}}) {
    EXPECT_EQ(f.midi.follow_host_tempo(row.host), row.changes) << row.host;
    EXPECT_EQ(f.midi.clock(), row.clock) << row.host;
    EXPECT_EQ(f.midi.mc_generator->tempo(), row.clock) << row.host;
  }
  // The user's tempo while synced reaches the generator, and the next block takes the host's again.
  f.midi.set_midi_clock(100);
  EXPECT_EQ(f.midi.mc_generator->tempo(), 100);
  EXPECT_TRUE(f.midi.follow_host_tempo(120));
  // Sync off puts the generator back on the own tempo.
  f.midi.mc_generator->set_tempo(133);
  f.midi.set_midi_sync(false);
  EXPECT_EQ(f.midi.mc_generator->tempo(), 120);
  EXPECT_FALSE(f.midi.follow_host_tempo(90));
  f.midi.set_midi_clock(4000);
  EXPECT_EQ(f.midi.clock(), 999);
}

TEST(processor_midi, restore_opens_the_saved_device_and_tempo_even_over_an_open_one) {
  midi_fixture_t f(t0 + 0.1L);
  f.midi.set_midi_output_device("Synth A");
  f.midi.restore(77, "Synth B", true);
  EXPECT_EQ(f.midi.output_device(), "Synth B");
  EXPECT_TRUE(f.midi.is_open());
  EXPECT_EQ(f.midi.clock(), 77);
  EXPECT_EQ(f.midi.mc_generator->tempo(), 77);
  EXPECT_TRUE(f.midi.sync_to_host());
  midi_fixture_t g;
  // An unusable saved state still creates a generator: tempo 0 is raised to the minimum of 5, and
  // the unlisted device becomes "None".
  g.midi.restore(0, "Nowhere", false);
  EXPECT_EQ(g.midi.output_device(), "None");
  EXPECT_EQ(g.midi.mc_generator->tempo(), 5);
  // Restoring sync off while the host drives the clock puts the generator back on the saved tempo.
  EXPECT_TRUE(f.midi.follow_host_tempo(90));
  f.midi.restore(100, "Synth B", false);
  EXPECT_EQ(f.midi.mc_generator->tempo(), 100);
  EXPECT_FALSE(f.midi.follow_host_tempo(90));
  EXPECT_EQ(f.midi.clock(), 100);
}

// A block of 480 samples at 48 kHz lasts 10 ms, so a quarter block is 2.5 ms, and the second
// event, 240 samples in, follows the first by 5 ms.
TEST(processor_midi, forwarded_events_are_scheduled_a_quarter_block_late_on_the_host_timeline) {
  midi_fixture_t f(t0 + 0.1L);
  const uint8_t note_on[3] = {0x90, 60, 100};
  const uint8_t note_off[3] = {0x80, 60, 0};
  midi_event_t events[2] = {{note_on, 3, 0}, {note_off, 3, 240}};
  std::atomic<int64_t> last_stopped{0};
  auto block = [&](const midi_host_position_t& pos, uint32_t now_ms) {
    // The timeline is stepped even when no output is open and forward_block then declines the
    // block.
    int64_t cur = midi_timeline_step(f.midi.timeline, pos, 480, 48000, 480, now_ms, last_stopped);
    return f.midi.forward_block(cur, 480, 48000, [&](midi_port_it& port, double start_ms) { port.send_block(events, 2, start_ms, 48000); });
  };
  midi_host_position_t stopped;
  stopped.time_samples = 48000;
  EXPECT_FALSE(block(stopped, 500));  // no output: the host keeps its events
  f.midi.set_midi_output_device("Synth A");
  EXPECT_TRUE(block(stopped, 1000));  // the choice re-anchors the stopped transport here
  midi_host_position_t playing;
  playing.playing = true;
  playing.time_samples = 96000;
  EXPECT_TRUE(block(playing, 2000));
  playing.time_samples += 480;
  EXPECT_TRUE(block(playing, 2015));  // processed late: the timing stays on the host's timeline
  std::vector<double> at;
  for (const midi_record_t& r : f.system.log->snapshot())
    if (r.scheduled) at.push_back(r.at_ms);
  // The refused first block leaves no entry. The last block was processed at 2015 but lies 480
  // samples after the one anchored at 2000, so its events fall at 2010 + 2.5 and 2010 + 7.5.
  EXPECT_EQ(at, (std::vector<double>{1002.5, 1007.5, 2002.5, 2007.5, 2012.5, 2017.5}));
}

TEST(processor_midi, stress_choices_tempi_sync_and_blocks_from_four_threads) {
  midi_fixture_t f;  // free-running clock: ticks as fast as the threads let it
  // Ticks without a time limit would swell the log, so the checks at the end use clock_count()
  // instead of records.
  f.system.log->keep_clock = false;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    const uint8_t msg[3] = {0x90, 60, 1};
    midi_event_t ev{msg, 3, 0};
    std::atomic<int64_t> last{0};
    midi_host_position_t pos;
    for (uint32_t i = 0; !done; ++i) {
      // The transport flips every 50 blocks, so the timeline keeps re-anchoring while outputs come
      // and go.
      pos.playing = (i / 50) % 2;
      pos.time_samples += 64;
      pos.tempo = 60 + i % 100;
      f.midi.follow_host_tempo(pos.tempo);
      int64_t cur = midi_timeline_step(f.midi.timeline, pos, 64, 48000, 64, i, last);
      f.midi.forward_block(cur, 64, 48000, [&](midi_port_it& port, double ms) { port.send_block(&ev, 1, ms, 48000); });
    }
  });
  std::thread editor([&] {
    std::mt19937 rng(7);
    while (!done) {
      // Covers 5 to 999, the whole range the clock accepts.
      f.midi.set_midi_clock(5 + rng() % 995);
      f.midi.set_midi_sync(rng() % 2);
      f.midi.clock();
    }
  });
  std::thread lists([&] {
    for (int i = 0; !done; ++i) {
      // Synth A vanishes on every other pass, so device_list_changed() can close an output the
      // main thread has just chosen. Synth B stays listed, which the check after the joins relies
      // on.
      f.system.set_outputs(i % 2 ? std::vector<std::string>{"Synth A", "Synth B"} : std::vector<std::string>{"Synth B"});
      f.midi.device_list_changed();
    }
  });
  // A fixed seed repeats the same choices on each run; only the interleaving of the threads
  // varies.
  std::mt19937 rng(3);
  const char* names[] = {"Synth A", "Synth B", "None", "Nowhere"};
  for (int i = 0; i < 300; ++i) f.midi.set_midi_output_device(names[rng() % 4]);
  // The threads use locals of this test by reference, so they must be joined before it goes on to
  // its end.
  done = true;
  audio.join();
  editor.join();
  lists.join();
  // Afterwards a choice still clocks, and "None" still silences.
  long before = f.system.log->clock_count();
  f.midi.set_midi_output_device("Synth B");
  for (int i = 0; i < 6000 && f.system.log->clock_count() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(f.system.log->clock_count(), before);
  f.midi.set_midi_output_device("None");
  // Taken after "None" has returned; an unchanged count 20 ms later shows that the free-running
  // clock has really stopped.
  long after = f.system.log->clock_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.system.log->clock_count(), after);
}

}  // namespace
