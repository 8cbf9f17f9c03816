// The player and its thumbnail on real files under a temporary HOME, with the test thread as the
// message thread and the audio road played by play_block calls.

#include "plug-in/media/audio_player.h"
#include "plug-in/media/record_files.h"
#include "tests/media_test_util.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

struct player_owner_t : audio_player_helper_t {
  void update_playhead(std::string const& text) override {
    std::lock_guard<std::mutex> lock(m);
    playheads.push_back(text);
  }
  void draw_audio_thumbnails(thumbnail_buffer_t* window) override {
    std::lock_guard<std::mutex> lock(m);
    windows.push_back(window != nullptr ? *window : thumbnail_buffer_t{{}, 0});
    nulls += window == nullptr ? 1 : 0;
  }
  void recorder_player_state_changed() override { ++state_changes; }

  std::vector<thumbnail_buffer_t> windows_copy() {
    std::lock_guard<std::mutex> lock(m);
    return windows;
  }
  std::mutex m;
  std::vector<std::string> playheads;
  std::vector<thumbnail_buffer_t> windows;
  int nulls = 0;
  int state_changes = 0;  // message thread only
};

bool wait_until(std::function<bool()> const& done, int timeout_ms = 30000) {
  auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void pump_messages(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

class player_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { juce_init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
  static void TearDownTestSuite() { juce_init.reset(); }

  juce::File in_folder(juce::String const& name) const { return record_files_folder().getChildFile(name); }

  // Plays `blocks` host blocks of `frames` into `channels` output channels, paced so that the
  // read-ahead keeps up; returns the planar output, channel after channel.
  std::vector<std::vector<float>> play(audio_player_t& player, unsigned channels, unsigned frames, int blocks) {
    std::vector<std::vector<float>> out(channels);
    std::vector<std::vector<float>> block(channels, std::vector<float>(frames));
    std::vector<float*> pointers(channels);
    for (int b = 0; b < blocks && player.is_playing(); ++b) {
      for (unsigned c = 0; c < channels; ++c) {
        std::fill(block[c].begin(), block[c].end(), 1.0f);  // must be overwritten
        pointers[c] = block[c].data();
      }
      player.play_block(pointers.data(), channels, frames, spare);
      for (unsigned c = 0; c < channels; ++c) out[c].insert(out[c].end(), block[c].begin(), block[c].end());
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return out;
  }

  static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_init;
  temp_home_t home;
  player_owner_t owner;
  std::vector<float> spare;
};

TEST(thumbnail_window, keeps_the_play_position_at_play_index) {
  std::vector<thumbnail_point_t> points(200);
  for (size_t i = 0; i < points.size(); ++i) points[i].time_ms = static_cast<int64_t>(50 * i);
  struct case_t {
    size_t n;
    int32_t play_point, window_points;
    size_t count;
    int64_t first_ms;
    int32_t play_index;
  };
  for (case_t const& c : {
           case_t{200, 0, 200, 99, 0, -1},       // nothing reached yet: all to the right
           case_t{200, 5, 200, 104, 0, 4},       // fewer than half behind
           case_t{200, 150, 200, 149, 2500, 99}, // near the end: fewer than half ahead
           case_t{200, 199, 200, 100, 4950, 99},
           case_t{200, 0, 7, 2, 0, -1},          // odd width
           case_t{1, 0, 200, 0, 0, -1},          // one point, not reached: an empty window
           case_t{0, 0, 200, 0, 0, -1},
       }) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.play_point << " " << c.window_points);
    std::vector<thumbnail_point_t> const some(points.begin(), points.begin() + static_cast<long>(c.n));
    thumbnail_buffer_t out;
    out.points.resize(3);
    thumbnail_window(some, c.play_point, c.window_points, out);
    ASSERT_EQ(out.points.size(), c.count);
    EXPECT_EQ(out.play_index, c.play_index);
    if (c.count > 0) {
      EXPECT_EQ(out.points.front().time_ms, c.first_ms);
    }
    if (c.play_index >= 0) {
      EXPECT_EQ(out.points[static_cast<size_t>(c.play_index)].time_ms, 50 * (c.play_point - 1));
    }
  }
}

TEST_F(player_test, a_10_s_file_gives_200_points_and_a_first_window_without_play) {
  juce::WavAudioFormat wav;
  for (double rate : {44100.0, 48000.0}) {
    SCOPED_TRACE(rate);
    juce::String const name = "ten seconds " + juce::String(static_cast<int>(rate)) + ".wav";
    // Left channel up to +0.5, right channel down to -0.25: the point spans both.
    ASSERT_TRUE(write_test_file(wav, in_folder(name), rate, 2, static_cast<int>(10 * rate), [rate](int c, int i) {
      float const s = static_cast<float>(std::sin(2 * pi * 200.0 * i / rate));
      return c == 0 ? 0.5f * std::max(s, 0.0f) : 0.25f * std::min(s, 0.0f);
    }));
    owner.windows.clear();
    audio_player_t player(&owner);
    player.load_file(name);
    EXPECT_EQ(player.loaded_file_channels(), 2);
    ASSERT_TRUE(wait_until([&] { return !player.thumbnail_computing(); }));

    std::vector<thumbnail_point_t> const points = player.thumbnail_points();
    ASSERT_EQ(points.size(), 200u);
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].time_ms, static_cast<int64_t>(50 * i));
      EXPECT_NEAR(points[i].max, 0.5f, 1e-3f);
      EXPECT_NEAR(points[i].min, -0.25f, 1e-3f);
    }

    // The thumbnail thread handed out the first window once half a window was ready.
    std::vector<thumbnail_buffer_t> const windows = owner.windows_copy();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.back().points.size(), 99u);
    EXPECT_EQ(windows.back().play_index, -1);
    EXPECT_EQ(windows.back().points.front().time_ms, 0);

    // The same name again: no reload, the window is handed out again.
    player.load_file(name);
    EXPECT_FALSE(player.thumbnail_computing());
    EXPECT_EQ(owner.windows_copy().size(), windows.size() + 1);
    EXPECT_EQ(owner.windows_copy().back().play_index, -1);
  }
}

TEST_F(player_test, a_44100_file_keeps_its_pitch_in_a_48000_host) {
  juce::WavAudioFormat wav;
  ASSERT_TRUE(write_test_file(wav, in_folder("sine.wav"), 44100.0, 1, 88200,
                              [](int, int i) { return 0.5f * static_cast<float>(std::sin(2 * pi * 1000.0 * i / 44100.0)); }));
  audio_player_t player(&owner);
  player.prepare(480, 48000.0);
  player.load_file("sine.wav");
  ASSERT_EQ(player.loaded_file_channels(), 1);
  player.set_play_state(true);
  ASSERT_TRUE(player.is_playing());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the read-ahead fill

  ASSERT_TRUE(wait_until([&] { return !player.thumbnail_computing(); }));
  size_t const windows_before = owner.windows_copy().size();
  auto const out = play(player, 2, 480, 150);  // 1.5 s of host time
  ASSERT_EQ(out[0].size(), 150u * 480u);
  // A mono file into a stereo output: the second channel is silent.
  EXPECT_TRUE(std::all_of(out[1].begin(), out[1].end(), [](float s) { return s == 0.0f; }));

  // Rising zero crossings, interpolated, over the steady middle of the output.
  std::vector<double> crossings;
  for (size_t i = 4800; i + 1 < 62400; ++i)
    if (out[0][i] < 0.0f && out[0][i + 1] >= 0.0f)
      crossings.push_back(static_cast<double>(i) + out[0][i] / (out[0][i] - out[0][i + 1]));
  ASSERT_GT(crossings.size(), 100u);
  double const period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  EXPECT_NEAR(48000.0 / period, 1000.0, 1.0);
  float peak = 0.0f;
  for (size_t i = 4800; i < 62400; ++i) peak = std::max(peak, std::abs(out[0][i]));
  EXPECT_NEAR(peak, 0.5f, 0.02f);

  EXPECT_FALSE(owner.playheads.empty());
  // The window follows playback one point at a time, the last point reached at play_index.
  std::vector<thumbnail_buffer_t> const windows = owner.windows_copy();
  ASSERT_GT(windows.size(), windows_before);
  for (size_t w = windows_before; w < windows.size(); ++w) {
    auto const reached = static_cast<int32_t>(w - windows_before);
    ASSERT_EQ(windows[w].play_index, reached);
    EXPECT_EQ(windows[w].points[static_cast<size_t>(reached)].time_ms, 50 * reached);
  }
  EXPECT_NEAR(windows.back().play_index, 29, 2);  // 1.5 s of file in 50 ms points

  // Whole seconds, reported when they change.
  EXPECT_EQ(owner.playheads, std::vector<std::string>{"00:00:01"});
  player.set_play_state(false);
}

TEST_F(player_test, flac_and_ogg_files_play_to_their_end) {
  juce::FlacAudioFormat flac;
  juce::OggVorbisAudioFormat ogg;
  for (juce::AudioFormat* format : {static_cast<juce::AudioFormat*>(&flac), static_cast<juce::AudioFormat*>(&ogg)}) {
    SCOPED_TRACE(format->getFormatName());
    juce::String const name = "take" + format->getFileExtensions()[0];
    ASSERT_TRUE(write_test_file(*format, in_folder(name), 48000.0, 2, 24000, [](int c, int i) {
      return (c == 0 ? 0.4f : -0.4f) * static_cast<float>(std::sin(2 * pi * 440.0 * i / 48000.0));
    }));
    owner.state_changes = 0;
    audio_player_t player(&owner);
    player.prepare(480, 48000.0);
    player.load_file(name);
    ASSERT_EQ(player.loaded_file_channels(), 2);
    player.set_play_state(true);
    pump_messages(200);  // change messages coalesce until delivered
    EXPECT_EQ(owner.state_changes, 1);

    // A stereo file into a mono output: only the left channel arrives.
    auto const out = play(player, 1, 480, 400);
    EXPECT_FALSE(player.is_playing());  // stopped by itself at the end of the file
    float peak = 0.0f, dot = 0.0f;
    for (size_t i = 0; i < out[0].size(); ++i) {
      peak = std::max(peak, std::abs(out[0][i]));
      dot += out[0][i] * static_cast<float>(std::sin(2 * pi * 440.0 * static_cast<double>(i) / 48000.0));
    }
    EXPECT_NEAR(peak, 0.4f, 0.05f);
    EXPECT_GT(dot, 0.0f);  // the left channel, not the inverted right one
    pump_messages(200);
    EXPECT_GE(owner.state_changes, 2);  // start and end
  }
}

TEST_F(player_test, an_unreadable_file_plays_nothing_and_draws_an_empty_window) {
  ASSERT_TRUE(record_files_folder().createDirectory());
  ASSERT_TRUE(in_folder("garbage.wav").replaceWithText("this is not audio"));
  ASSERT_TRUE(in_folder("notes.txt").replaceWithText("nor is this"));
  juce::WavAudioFormat wav;
  ASSERT_TRUE(write_test_file(wav, in_folder("short.wav"), 48000.0, 1, 100, [](int, int) { return 0.1f; }));
  for (char const* name : {"garbage.wav", "notes.txt", "short.wav"}) {
    SCOPED_TRACE(name);
    audio_player_t player(&owner);
    int const nulls_before = owner.nulls;
    player.load_file(name);
    if (juce::String(name) == "short.wav") {
      // Shorter than one point: playable, but without a summary.
      ASSERT_TRUE(wait_until([&] { return !player.thumbnail_computing(); }));
      EXPECT_TRUE(player.thumbnail_points().empty());
      EXPECT_EQ(player.loaded_file_channels(), 1);
    } else {
      EXPECT_EQ(player.loaded_file_channels(), 0);
      EXPECT_EQ(owner.nulls, nulls_before + 1);
      player.set_play_state(true);
      EXPECT_FALSE(player.is_playing());
    }
  }
}

TEST_F(player_test, stops_and_reloads_leave_nothing_running) {
  juce::WavAudioFormat wav;
  for (char const* name : {"a.wav", "b.wav"})
    ASSERT_TRUE(write_test_file(wav, in_folder(name), 48000.0, 1, 96000, [](int, int i) { return (i % 100) * 0.001f; }));
  {
    // Every stop here waits out JUCE's one-second wait for an audio road that no longer calls.
    audio_player_t player(&owner);
    player.prepare(480, 48000.0);
    player.load_file("a.wav");
    player.set_play_state(true);
    play(player, 1, 480, 3);
    player.set_play_state(false);  // the stop runs on its own thread
    player.set_play_state(true);   // waits for that stop, then plays again
    EXPECT_TRUE(player.is_playing());
    play(player, 1, 480, 3);
    player.load_file("b.wav");  // stops, then loads
    EXPECT_FALSE(player.is_playing());
    player.set_play_state(true);
    player.set_play_state(false);
    // Destroyed with the stop thread possibly still waiting for the audio road.
  }
  pump_messages(50);
}

}  // namespace
