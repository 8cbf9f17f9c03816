// Record and play back through the processor's road against the real tarnel-feeder, in real time:
// a loopback device on both external paths, 2 s of the external input recorded, then the recording
// played to the external output. The recording must equal what the road returned to the host while
// it ran, and the played-back file must come back on the external input after the loop's delay.
//
// The audio thread runs paced blocks; this thread plays the editor (rec off, file choice). The
// audio thread's loop switches the recorder on and starts the player between two blocks, so the
// first recorded and the first played frame fall on known block boundaries.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "plug-in/feeder_client/adc.subprocess.h"
#include "tests/media_test_util.h"
#include "tests/plug-in/engine/paced_run.h"
#include "tests/processor_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr int loop_delay = 300;
constexpr int record_blocks = static_cast<int>(2.0 * rate) / block;  // 375 blocks, 2 s
// One step of a 24-bit integer sample. JUCE writes with a scale of 2^23 - 1 and reads with 2^23, so
// a value of magnitude v comes back within (0.5 + v) steps: one step for this signal.
constexpr double quantum = 1.0 / 8388608.0;

void write_devices() {
  const fs::path folder = fs::path(std::getenv("HOME")) / ".config" / "com.veltrona.tarnel";
  fs::create_directories(folder);
  const json loop = {{"name", "Loop"},      {"inputs", 2},           {"outputs", 2},
                     {"sample_rate", rate}, {"buffer_size", block},  {"mode", "loopback"},
                     {"delay", loop_delay}, {"input_latency", loop_delay / 2},
                     {"output_latency", loop_delay - loop_delay / 2}};
  std::ofstream(folder / "feeder_devices.json") << json{{"devices", {loop}}}.dump();
}

// Planar stereo capture of everything the host heard, block by block.
struct capture_t {
  std::vector<float> channel[2];
  // The audio thread appends: growing there took it 9 ms of CPU at blocks 256 and 512.
  capture_t() {
    for (auto& c : channel) c.reserve(static_cast<size_t>(12 * rate));
  }
  void append(juce::AudioBuffer<float> const& b) {
    for (int c = 0; c < 2; ++c) channel[c].insert(channel[c].end(), b.getReadPointer(c), b.getReadPointer(c) + block);
  }
};

// The largest difference between the first `frames` frames of `file` (all of them when -1) and
// `heard` from frame `at` on; infinity when `heard` is too short.
double max_difference(juce::AudioBuffer<float> const& file, capture_t const& heard, int64_t at, int frames = -1) {
  if (frames < 0) frames = file.getNumSamples();
  double worst = 0.0;
  for (int c = 0; c < 2; ++c) {
    if (at < 0 || at + frames > static_cast<int64_t>(heard.channel[c].size())) return INFINITY;
    for (int i = 0; i < frames; ++i)
      worst = std::max(worst, std::abs(static_cast<double>(file.getSample(c, i)) - heard.channel[c][static_cast<size_t>(at + i)]));
  }
  return worst;
}

double rms(juce::AudioBuffer<float> const& b) {
  double sum = 0.0;
  for (int c = 0; c < b.getNumChannels(); ++c)
    for (int i = 0; i < b.getNumSamples(); ++i) sum += static_cast<double>(b.getSample(c, i)) * b.getSample(c, i);
  return std::sqrt(sum / (b.getNumChannels() * std::max(1, b.getNumSamples())));
}

}  // namespace

TEST(record_play, the_recording_is_the_returned_audio_and_plays_back_through_the_loop) {
  adm_subprocess_set_feeder_path_for_tests(TARNEL_FEEDER_PATH);
  write_devices();
  test_processor_t p;
  fake_play_head_t head;
  head.playing = true;
  p.setPlayHead(&head);
  // As JUCE's plug-in wrapper does: the rate the road and the recorder read, then the preparation.
  p.setPlayConfigDetails(2, 2, rate, block);
  p.prepareToPlay(rate, block);
  p.set_ext_device(source_ext_input, {"Loop", "Stereo", "Input 1-2"});
  p.set_ext_device(source_ext_output, {"Loop", "Stereo", "Output 1-2"});
  ASSERT_EQ(p.get_cur_audio_device_name(true), "Loop");
  ASSERT_EQ(p.get_cur_audio_device_name(false), "Loop");
  ASSERT_EQ(p.get_ext_device_channels_num(source_ext_input, false), 2);

  // Host input: independent noise per channel, so that any shift or channel swap shows.
  std::atomic<int> arm_at{-1}, play_at{-1}, blocks_done{0};
  std::atomic<bool> want_play{false}, stop{false};
  capture_t heard;
  // Whether a late block or a lost one was the machine's: the witness and the road's watch beside
  // the run, the audio thread's own clock.
  stall::stall_witness_t witness;
  stall::road_watch_t road;
  const double period_s = block / rate;
  stall::block_clock_t clock(period_s, 4096);
  const int64_t run_from = stall::now_ns();
  std::thread audio([&] {
    std::mt19937 noise(9);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * block / rate));
    shared::raise_thread_priority(period_s, period_s * 0.25, period_s * 0.75);
    clock.begin();
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; !stop; ++b) {
      // Half a second for the FIFOs and the loop to settle, then record.
      if (b == static_cast<int>(rate / 2) / block) {
        arm_at = b;
        p.m_recorder->start_recording();  // the rec switch, between two blocks
      }
      if (want_play.exchange(false)) {
        p.m_player->set_play_state(true);
        play_at = b;
      }
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i) buffer.setSample(c, i, level(noise));
      p.processBlock(buffer, midi);
      heard.append(buffer);
      blocks_done = b + 1;
      clock.block_done(b, std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count());
      next += period;
      std::this_thread::sleep_until(next);
      clock.woke();
    }
  });
  // Ends the audio thread also when an assertion leaves the test early.
  struct join_t {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~join_t() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } join{stop, audio};
  auto wait_blocks = [&](int n) {
    while (blocks_done < n) juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
  };

  // The editor's rec switch goes off after 2 s of recording.
  wait_blocks(static_cast<int>(rate / 2) / block + record_blocks);
  EXPECT_TRUE(p.m_recorder->is_writing());
  p.m_recorder->stop_recording();
  const juce::File recorded = p.m_recorder->current_file();
  const int64_t offered = p.m_recorder->recorded_frames();
  ASSERT_TRUE(recorded.existsAsFile()) << recorded.getFullPathName() << ", " << offered << " frames";
  EXPECT_TRUE(recorded.getFileName().startsWith("tarnel record "));

  // The editor picks the new file and presses play.
  p.m_player->load_file(recorded.getFileName());
  want_play = true;
  while (play_at < 0) juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
  // Until the file has played out and its last frames came back through the loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (p.m_player->is_playing() && std::chrono::steady_clock::now() < deadline)
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
  EXPECT_FALSE(p.m_player->is_playing()) << "the player stops by itself at the end of the file";
  wait_blocks(blocks_done + static_cast<int>(rate / 4) / block);
  stop = true;
  audio.join();
  road.stop();
  const int64_t run_to = stall::now_ns();
  machine_stall_t::note(stall::judge(witness, &clock, run_from, run_to));
  machine_stall_t::note_road(stall::road_stall(road, witness, run_from, run_to, static_cast<int64_t>(period_s * 1e9)));
  // A late block of ours fails whatever the figures say.
  if (machine_stall_t::verdict() == machine_stall_t::verdict_e::ours) ADD_FAILURE() << machine_stall_t::report();
  p.setPlayHead(nullptr);
  const int latency = p.reported_latency();

  // The file: 24-bit integer WAV at the host rate, one channel per external input channel, every
  // frame the road offered (a whole number of blocks, about 2 s; the stop comes from another thread).
  std::unique_ptr<juce::AudioFormatReader> reader = open_wav(recorded);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->bitsPerSample, 24u);
  EXPECT_FALSE(reader->usesFloatingPointData);
  EXPECT_EQ(reader->sampleRate, rate);
  ASSERT_EQ(reader->numChannels, 2u);
  EXPECT_EQ(reader->lengthInSamples, offered);
  EXPECT_EQ(offered % block, 0);
  EXPECT_GE(offered, record_blocks * block);
  EXPECT_LE(offered, record_blocks * block + static_cast<int>(rate / 4));
  juce::AudioBuffer<float> file(2, static_cast<int>(reader->lengthInSamples));
  reader->read(&file, 0, file.getNumSamples(), 0, true, true);

  // What the road returned from the external input, from the first armed block on, within 24-bit
  // quantisation; and it is the loop's audio, not silence.
  EXPECT_GT(rms(file), 0.2);
  const double record_error = max_difference(file, heard, static_cast<int64_t>(arm_at) * block);

  // The player replaced the host input on the external output: the file comes back on the external
  // input after the loop's delay, which is the latency the plug-in reports.
  const int64_t played_from = static_cast<int64_t>(play_at) * block;
  int found = -1;
  double found_error = INFINITY;
  for (int lag = 0; lag < static_cast<int>(rate / 10) && found < 0; ++lag) {
    if (max_difference(file, heard, played_from + lag, block) <= 1e-6) found = lag;
  }
  if (found >= 0) found_error = max_difference(file, heard, played_from + found);
  std::printf("recorded %lld frames (%.3f s), max error %.3g; played back after %d frames (reported %d), max error %.3g\n",
              static_cast<long long>(offered), static_cast<double>(offered) / rate, record_error, found, latency,
              found_error);
  // A block lost in the loop breaks these figures; only a stall of the machine the witness saw
  // excuses that.
  if (record_error > quantum + 1e-12 || found != latency || found_error > 1e-6) {
    if (machine_stall_t::verdict() == machine_stall_t::verdict_e::machine) GTEST_SKIP() << machine_stall_t::text();
    SKIP_IF_ROAD_STALLED();
  }
  EXPECT_LE(record_error, quantum + 1e-12) << "recording against the returned audio";
  EXPECT_EQ(found, latency);
  EXPECT_LE(found_error, 1e-6) << "played-back file against the returned audio";
  adm_subprocess_set_feeder_path_for_tests("");
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new processor_environment_t);
  return RUN_ALL_TESTS();
}
