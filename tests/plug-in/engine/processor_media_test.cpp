// The recorder and the player driven by the processor's road (fake play head, no host).

#include "plug-in/editor/plugin_editor.h"
#include "plug-in/media/record_files.h"
#include "tests/media_test_util.h"
#include "tests/processor_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Runs `blocks` stereo blocks of `frames` through the road while `go` holds, paced for the read-ahead.
template <class F>
int run_blocks(test_processor_t& p, int frames, int blocks, F&& go) {
  juce::AudioBuffer<float> buffer(2, frames);
  juce::MidiBuffer midi;
  int b = 0;
  for (; b < blocks && go(); ++b) {
    fill_host_input(buffer);
    p.processBlock(buffer, midi);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return b;
}

TEST(processor_media, the_road_plays_a_file_to_the_external_output_and_draws_its_window) {
  juce::WavAudioFormat wav;
  juce::File const file = record_files_folder().getChildFile("road.wav");
  ASSERT_TRUE(write_test_file(wav, file, 44100.0, 2, 11025, [](int, int i) { return std::sin(0.05f * i); }));

  test_processor_t p;
  fake_play_head_t head;
  p.setPlayHead(&head);
  p.prepareToPlay(48000.0, 512);
  std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
  auto* events = dynamic_cast<plugin_editor_t*>(editor.get());
  ASSERT_NE(events, nullptr);

  p.m_player->load_file("road.wav");
  p.m_player->set_play_state(true);
  ASSERT_TRUE(p.m_player->is_playing());

  // No external output: nothing pulls the file.
  EXPECT_EQ(run_blocks(p, 512, 20, [] { return true; }), 20);
  EXPECT_TRUE(p.m_player->is_playing());

  // With one, the road plays it to its end (0.25 s, about 24 blocks) and the player stops by itself.
  p.set_devices("None", "Some device");
  int const handled = events->handled_notifications();
  int const played = run_blocks(p, 512, 400, [&] { return p.m_player->is_playing(); });
  EXPECT_FALSE(p.m_player->is_playing());
  EXPECT_GE(played, 23);
  for (int i = 0; i < 100 && events->handled_notifications() < handled + 4; ++i)
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
  EXPECT_GE(events->handled_notifications(), handled + 4);  // windows along the way and the stop
  editor.reset();
}

TEST(processor_media, recording_needs_an_external_input) {
  test_processor_t p;
  fake_play_head_t head;
  p.setPlayHead(&head);
  p.prepareToPlay(48000.0, 512);
  p.m_recorder->start_recording();
  run_blocks(p, 512, 40, [] { return true; });
  EXPECT_FALSE(p.m_recorder->is_writing());
  p.m_recorder->stop_recording();
  EXPECT_TRUE(record_files_folder().findChildFiles(juce::File::findFiles, false, "tarnel record *").isEmpty());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new processor_environment_t);
  return RUN_ALL_TESTS();
}
