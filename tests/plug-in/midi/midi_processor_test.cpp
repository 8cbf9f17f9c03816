// The MIDI variant's processor with a recording MIDI system: the clock on the chosen output, the
// host's events scheduled from processBlock, host tempo follow, and the device-list watcher.

#include <gtest/gtest.h>

#include "tests/plug-in/midi/midi_fakes.h"
#include "tests/log_capture.h"
#include "tests/processor_fixture.h"

namespace {

struct midi_play_head_t final : juce::AudioPlayHead {
  bool playing = false;
  int64_t time_samples = 0;
  juce::Optional<double> bpm;
  juce::Optional<PositionInfo> getPosition() const override {
    PositionInfo info;
    info.setIsPlaying(playing);
    info.setTimeInSamples(time_samples);
    info.setBpm(bpm);
    return info;
  }
};

// Every processor of this program gets a fresh recording system; `current` is the newest one.
struct midi_system_environment_t : processor_environment_t {
  static inline fake_midi_system_t* current = nullptr;
  void SetUp() override {
    processor_environment_t::SetUp();
    midi_system_factory() = [] {
      auto system = std::make_unique<fake_midi_system_t>([] { return mc_system_time().now(); });
      system->set_outputs({"Synth A", "Synth B"});
      current = system.get();
      return std::unique_ptr<midi_system_it>(std::move(system));
    };
  }
};

struct midi_processor_fixture_t : ::testing::Test {
  test_processor_t processor;
  fake_midi_system_t& system = *midi_system_environment_t::current;
  midi_play_head_t head;
  juce::AudioBuffer<float> audio{2, 480};
  void SetUp() override {
    processor.setPlayHead(&head);
    processor.setRateAndBufferSizeDetails(48000, 480);  // as the host's wrapper does first
    processor.prepareToPlay(48000, 480);
  }
  void block(juce::MidiBuffer& midi, uint32_t now_ms) {
    system.set_now_ms(now_ms);
    audio.clear();
    processor.processBlock(audio, midi);
    head.time_samples += head.playing ? 480 : 0;
  }
  std::vector<midi_record_t> scheduled() {
    std::vector<midi_record_t> out;
    for (const midi_record_t& r : system.log->snapshot())
      if (r.scheduled) out.push_back(r);
    return out;
  }
};

TEST_F(midi_processor_fixture_t, a_new_instance_has_no_output_the_own_tempo_and_no_generator) {
  EXPECT_EQ(processor.midi().output_device(), "None");
  EXPECT_EQ(processor.midi().clock(), 120.0);
  EXPECT_FALSE(processor.midi().sync_to_host());
  EXPECT_EQ(processor.midi().mc_generator, nullptr);
  juce::MidiBuffer midi;
  midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0);
  block(midi, 10);
  EXPECT_EQ(midi.getNumEvents(), 1);  // no output: the host keeps its events
}

TEST_F(midi_processor_fixture_t, the_chosen_output_gets_the_clock_and_the_blocks_events_on_the_host_timeline) {
  processor.set_midi_output_device("Synth A");
  EXPECT_TRUE(processor.midi().is_open());
  juce::MidiBuffer midi;
  midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0);
  midi.addEvent(juce::MidiMessage::noteOff(1, 60), 240);
  block(midi, 1000);  // stopped: the choice anchors the timeline at this block
  EXPECT_TRUE(midi.isEmpty());
  head.playing = true;
  head.time_samples = 48000;
  midi.addEvent(juce::MidiMessage::noteOn(1, 62, (juce::uint8)100), 480);
  block(midi, 2000);
  midi.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8)100), 0);
  block(midi, 2019);  // a late block keeps its place on the host timeline
  std::vector<double> at;
  for (const midi_record_t& r : scheduled()) at.push_back(r.at_ms);
  EXPECT_EQ(at, (std::vector<double>{1002.5, 1007.5, 2012.5, 2012.5}));
  for (int i = 0; i < 1000 && system.log->clock_count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(system.log->clock_count(), 2);
  processor.set_midi_output_device("None");
}

TEST_F(midi_processor_fixture_t, with_sync_on_the_clock_follows_a_usable_host_tempo) {
  processor.set_midi_output_device("None");  // creates the generator
  juce::MidiBuffer midi;
  head.bpm = 90.0;
  block(midi, 0);
  EXPECT_EQ(processor.midi().clock(), 120.0);  // sync off
  processor.set_midi_sync(true);
  block(midi, 0);
  EXPECT_EQ(processor.midi().clock(), 90.0);
  EXPECT_EQ(processor.midi().mc_generator->tempo(), 90.0);
  head.bpm = 0.0;
  block(midi, 0);
  EXPECT_EQ(processor.midi().clock(), 90.0);  // not a usable tempo: ignored
  head.bpm = {};
  block(midi, 0);
  EXPECT_EQ(processor.midi().clock(), 120.0);  // a host without a tempo counts as 120
}

TEST_F(midi_processor_fixture_t, an_unplugged_output_switches_to_none_with_all_notes_off) {
  processor.set_midi_output_device("Synth B");
  system.set_outputs({"Synth A"});
  for (int i = 0; i < 300 && processor.midi().output_device() != "None"; ++i)
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  EXPECT_EQ(processor.midi().output_device(), "None");
  std::vector<midi_record_t> rec = system.log->snapshot();
  EXPECT_EQ(std::count_if(rec.begin(), rec.end(), [](const midi_record_t& r) { return r.bytes.size() == 3 && r.bytes[1] == 0x7B; }), 16);
  system.set_outputs({"Synth A", "Synth B"});
  juce::MessageManager::getInstance()->runDispatchLoopUntil(1500);
  EXPECT_EQ(processor.midi().output_device(), "None");  // not reopened by itself
}

TEST_F(midi_processor_fixture_t, the_state_chunk_restores_the_midi_settings_and_refuses_wrong_types) {
  const std::string saved = R"({"midi_clock":100.0,"midi_output_device":"Synth A","midi_sync_to_host":true})";
  struct row_t {
    std::string text;
    std::string device;
    double clock;
    bool sync;
    bool error;
  } rows[] = {
      // Missing keys keep what is set; so does a chunk of the plain variant.
      {R"({"local_path_thru":true})", "Synth A", 100, true, false},
      {R"({"output_delay":0,"user_latency":0,"user_latency_used":false})", "Synth A", 100, true, false},
      {R"({"midi_clock":77.5,"midi_output_device":"Synth B","midi_sync_to_host":false})", "Synth B", 77.5, false, false},
      {R"({"midi_clock":64})", "Synth A", 64, true, false},
      // The tempo is kept within 5..999.
      {R"({"midi_clock":0})", "Synth A", 5, true, false},
      {R"({"midi_clock":-40.5})", "Synth A", 5, true, false},
      {R"({"midi_clock":5000})", "Synth A", 999, true, false},
      // A name that is not there, also an empty one, closes the output.
      {R"({"midi_output_device":"Nowhere"})", "None", 100, true, false},
      {R"({"midi_output_device":""})", "None", 100, true, false},
      {R"({"midi_output_device":"None","midi_sync_to_host":false})", "None", 100, false, false},
      // Wrong types: logged, and none of the three applied.
      {R"({"midi_clock":"120","midi_output_device":"Synth B"})", "Synth A", 100, true, true},
      {R"({"midi_clock":true})", "Synth A", 100, true, true},
      {R"({"midi_clock":null})", "Synth A", 100, true, true},
      {R"({"midi_clock":90,"midi_output_device":5})", "Synth A", 100, true, true},
      {R"({"midi_clock":90,"midi_output_device":"Synth B","midi_sync_to_host":1})", "Synth A", 100, true, true},
      // A number beyond a double does not parse.
      {R"({"midi_clock":1e400})", "Synth A", 100, true, true},
  };
  log_capture_t log;
  int errors = 0;
  for (auto const& r : rows) {
    restore(processor, saved);
    ASSERT_EQ(processor.midi().output_device(), "Synth A");
    restore(processor, r.text);
    EXPECT_EQ(processor.midi().output_device(), r.device) << r.text;
    EXPECT_EQ(processor.midi().is_open(), r.device != "None") << r.text;
    EXPECT_EQ(processor.midi().clock(), r.clock) << r.text;
    EXPECT_EQ(processor.midi().mc_generator->tempo(), r.clock) << r.text;
    EXPECT_EQ(processor.midi().sync_to_host(), r.sync) << r.text;
    errors += r.error;
    const std::string text = log.text();
    int logged = 0;
    for (size_t at = text.find("settings parsing error"); at != std::string::npos; at = text.find("settings parsing error", at + 1))
      ++logged;
    EXPECT_EQ(logged, errors) << r.text;
  }
  // The open output is not reopened when the chunk names it again.
  const auto opened = system.log->opened.size();
  restore(processor, saved);
  EXPECT_EQ(system.log->opened.size(), opened);
  EXPECT_TRUE(log.contains("type must be number, but is boolean"));
}

TEST_F(midi_processor_fixture_t, the_midi_settings_survive_a_round_trip) {
  processor.set_midi_output_device("Synth B");
  processor.midi().set_midi_clock(93.7);
  processor.set_midi_sync(true);
  const std::string text = state_text(processor);
  EXPECT_NE(text.find(R"("midi_clock":93.7,"midi_output_device":"Synth B","midi_sync_to_host":true,)"), std::string::npos);
  restore(processor, R"({"midi_clock":120.0,"midi_output_device":"None","midi_sync_to_host":false})");
  EXPECT_FALSE(processor.midi().is_open());
  restore(processor, text);
  EXPECT_TRUE(processor.midi().is_open());
  EXPECT_EQ(state_text(processor), text);
  processor.set_midi_output_device("None");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new midi_system_environment_t);
  return RUN_ALL_TESTS();
}
