#pragma once
// The recorder tests' owner and feeding: the recorder driven as the audio road drives it, into real
// files under a temporary HOME.

#include "plug-in/media/audio_recorder.h"
#include "plug-in/media/record_files.h"
#include "tests/media_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>


// The owner's calls come from the recorder's thread as well as from the test's.
struct recorder_owner_t : audio_recorder_helper_t {
  void update_records(juce::String const& name) override {
    std::lock_guard lock(mutex);
    updates.add(name);
  }
  juce::File get_record_file() override {
    ++files_asked;
    return fixed != juce::File() ? fixed : record_file_next();
  }
  void recorder_player_state_changed() override { ++state_changes; }
  juce::StringArray update_list() {
    std::lock_guard lock(mutex);
    return updates;
  }
  void clear() {
    std::lock_guard lock(mutex);
    updates.clear();
  }
  std::mutex mutex;
  juce::StringArray updates;
  juce::File fixed;  // when set, every file asked for is this one
  std::atomic<int> files_asked{0};
  std::atomic<int> state_changes{0};
};

inline float test_sample(int channel, int64_t frame) {
  // Distinct per channel and frame, inside the 24-bit range.
  return 0.8f * std::sin(0.001f * static_cast<float>(frame) * static_cast<float>(channel + 1) + 0.3f * channel);
}

template <class F>
bool wait_until(F&& done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  auto const until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class recorder_test : public ::testing::Test {
 protected:
  // Feeds `frames` frames of test_sample in blocks, at a pace that the writer thread keeps up with.
  void feed(audio_recorder_t& rec, int channels, int64_t frames, double rate, int block = 480) {
    std::vector<std::vector<float>> data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block)));
    std::vector<float const*> pointers(static_cast<size_t>(std::max(channels, 1)));
    for (int64_t done = 0; done < frames;) {
      int const n = static_cast<int>(std::min<int64_t>(block, frames - done));
      for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < n; ++i) data[static_cast<size_t>(c)][static_cast<size_t>(i)] = test_sample(c, fed + i);
        pointers[static_cast<size_t>(c)] = data[static_cast<size_t>(c)].data();
      }
      rec.record_block(pointers.data(), channels, n, rate);
      done += n;
      fed += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The road has run a block of this format, and the rec switch goes on.
  void arm(audio_recorder_t& rec, int channels, double rate) {
    float const* none[1] = {nullptr};
    rec.record_block(none, channels, 0, rate);
    rec.start_recording();
  }

  juce::File folder() const { return record_files_folder(); }
  juce::Array<juce::File> wav_files() const { return folder().findChildFiles(juce::File::findFiles, false, "*.wav"); }

  temp_home_t home;
  recorder_owner_t owner;
  int64_t fed = 0;
};
