/*
 * Checks the MIDI code that touches JUCE: finding and opening outputs, reading the host's play
 * head, forwarding a MidiBuffer and watching the output list. The first test asks the machine's
 * real MIDI system, so it has to hold with or without outputs present. The forwarding test follows
 * events from the buffer through the timeline step to a fake output, whose log tells the bytes and
 * the times. The watcher test has to run the message loop itself for the timer to fire.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "plug-in/midi/midi_port_juce.h"
#include "tests/plug-in/midi/midi_fakes.h"

namespace {

TEST(midi_juce, without_a_sequencer_the_list_is_empty_and_a_choice_falls_back_to_none) {
  juce_midi_system_t system;
  EXPECT_EQ(system.open("no such port"), nullptr);
  // Sink and processor refer to each other, so the target is filled in once both exist. That must
  // happen before an output is chosen, since a clock tick goes straight through the pointer.
  forwarding_sink_t<processor_midi_t> sink;
  processor_midi_t midi(system, &sink);
  sink.target = &midi;
  std::vector<midi_port_info_t> list = system.outputs();
  // Adding a suffix to a listed name gives one that should match no output, whatever the machine
  // has.
  midi.set_midi_output_device(list.empty() ? "Synth A" : list[0].name + " (gone)");
  EXPECT_EQ(midi.output_device(), "None");
  EXPECT_FALSE(midi.is_open());
  midi.set_midi_output_device("None");
  EXPECT_NE(system.now_ms(), 0u);
}

// Left unset, `position` stands for a host that has a play head but reports no position.
struct fake_play_head_t final : juce::AudioPlayHead {
  juce::Optional<PositionInfo> position;
  juce::Optional<PositionInfo> getPosition() const override { return position; }
};

TEST(midi_juce, the_position_reading_takes_what_the_host_marks_present) {
  EXPECT_EQ(midi_read_position(nullptr).tempo, 120.0);
  fake_play_head_t head;
  midi_host_position_t none = midi_read_position(&head);
  EXPECT_FALSE(none.playing);
  EXPECT_EQ(none.time_samples, 0);
  juce::AudioPlayHead::PositionInfo info;
  info.setIsPlaying(true);
  info.setTimeInSamples(4800);
  head.position = info;
  midi_host_position_t no_tempo = midi_read_position(&head);
  EXPECT_TRUE(no_tempo.playing);
  EXPECT_EQ(no_tempo.time_samples, 4800);
  EXPECT_EQ(no_tempo.tempo, 120.0);  // a host without a tempo: 120
  info.setBpm(97.5);
  info.setPpqPosition(3.5);
  info.setIsLooping(true);
  info.setLoopPoints(juce::AudioPlayHead::LoopPoints{1.0, 5.0});
  head.position = info;
  midi_host_position_t full = midi_read_position(&head);
  EXPECT_EQ(full.tempo, 97.5);
  EXPECT_EQ(full.qn_position, 3.5);
  EXPECT_TRUE(full.looping);
  EXPECT_EQ(full.loop_start_qn, 1.0);
  EXPECT_EQ(full.loop_end_qn, 5.0);
}

TEST(midi_juce, a_block_is_forwarded_with_its_sample_offsets_and_the_buffer_emptied) {
  // The virtual clock starts at 100.0, so the clock thread gets 0.1 s of ticks and then blocks
  // instead of spinning through the test.
  fake_time_t time(100.1L);
  fake_midi_system_t system([&] { return time.now(); });
  system.set_outputs({"Synth A"});
  forwarding_sink_t<processor_midi_t> sink;
  processor_midi_t midi(system, &sink, time);
  sink.target = &midi;

  juce::MidiBuffer buffer;
  buffer.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0);
  buffer.addEvent(juce::MidiMessage::noteOff(2, 60), 240);
  midi_forward_buffer(midi, buffer, 0, 480, 48000);
  EXPECT_EQ(buffer.getNumEvents(), 2);  // no output: the host keeps them

  midi.set_midi_output_device("Synth A");
  std::atomic<int64_t> last{0};
  midi_host_position_t stopped;
  // The block starts at 1000 ms and the expected times lie 2.5 ms later. Sample 240 at 48 kHz adds
  // 5 ms, hence 1007.5 for the note-off.
  int64_t cur = midi_timeline_step(midi.timeline, stopped, 480, 48000, 480, 1000, last);
  midi_forward_buffer(midi, buffer, cur, 480, 48000);
  EXPECT_TRUE(buffer.isEmpty());
  // A full block of more events than one chunk: every one arrives, in order.
  for (int i = 0; i < 150; ++i) buffer.addEvent(juce::MidiMessage::controllerEvent(1, 1, i % 128), i * 3);
  // One block is 10 ms, so 1010 follows on without a gap. The last event sits at sample 149 * 3 =
  // 447, still inside the 480.
  cur = midi_timeline_step(midi.timeline, stopped, 480, 48000, 480, 1010, last);
  midi_forward_buffer(midi, buffer, cur, 480, 48000);
  EXPECT_TRUE(buffer.isEmpty());

  // Clock bytes share this log but are sent at once, so the filter leaves just the 2 + 150
  // forwarded events.
  std::vector<midi_record_t> scheduled;
  for (const midi_record_t& r : system.log->snapshot())
    if (r.scheduled) scheduled.push_back(r);
  ASSERT_EQ(scheduled.size(), 152u);
  EXPECT_EQ(scheduled[0].bytes, (std::vector<uint8_t>{0x90, 60, 100}));
  EXPECT_DOUBLE_EQ(scheduled[0].at_ms, 1002.5);
  EXPECT_EQ(scheduled[1].bytes[0], 0x81);
  EXPECT_DOUBLE_EQ(scheduled[1].at_ms, 1007.5);
  for (size_t i = 0; i < 150; ++i) {
    EXPECT_EQ(scheduled[2 + i].bytes[2], i % 128) << i;
    EXPECT_DOUBLE_EQ(scheduled[2 + i].at_ms, 1012.5 + static_cast<double>(i) * 3 * 1000.0 / 48000) << i;
  }
  midi.set_midi_output_device("None");
}

TEST(midi_juce, the_list_timer_reports_a_changed_output_list_on_the_message_thread) {
  // Declared first so that it is destroyed last: the timer needs JUCE's message manager for its
  // whole life.
  juce::ScopedJuceInitialiser_GUI gui;
  fake_midi_system_t system([] { return 0.0L; });
  system.set_outputs({"Synth A"});
  int calls = 0;
  bool on_message_thread = false;
  midi_device_list_timer_t timer(system, [&] {
    ++calls;
    on_message_thread = juce::MessageManager::getInstance()->isThisTheMessageThread();
  }, 10);
  juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
  EXPECT_EQ(calls, 0);  // the list at construction is the baseline
  system.set_outputs({"Synth A", "Synth B"});
  // Waits up to 500 * 20 ms = 10 s for a slow machine, but stops at the first call.
  for (int i = 0; i < 500 && calls == 0; ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(on_message_thread);
  juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
  EXPECT_EQ(calls, 1);  // no further change, no further call
}

}  // namespace
