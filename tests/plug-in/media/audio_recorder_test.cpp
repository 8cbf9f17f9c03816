// The recorder driven as the audio road drives it, into real files under a temporary HOME.

#include "plug-in/media/audio_recorder.h"
#include "plug-in/media/record_files.h"
#include "tests/media_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

namespace {

struct recorder_owner_t : audio_recorder_helper_t {
  void update_records(juce::String const& name) override { updates.add(name); }
  juce::File get_record_file() override {
    ++files_asked;
    return fixed != juce::File() ? fixed : record_file_next();
  }
  juce::StringArray updates;
  juce::File fixed;  // when set, every file asked for is this one
  int files_asked = 0;
};

float test_sample(int channel, int64_t frame) {
  // Distinct per channel and frame, inside the 24-bit range.
  return 0.8f * std::sin(0.001f * static_cast<float>(frame) * static_cast<float>(channel + 1) + 0.3f * channel);
}

class recorder_test : public ::testing::Test {
 protected:
  // Feeds `frames` frames of test_sample in blocks, at a pace that the writer thread keeps up with.
  void feed(audio_recorder_t& rec, int channels, int64_t frames, double rate, int block = 480) {
    std::vector<std::vector<float>> data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block)));
    std::vector<float const*> pointers(static_cast<size_t>(channels));
    for (int64_t done = 0; done < frames;) {
      int const n = static_cast<int>(std::min<int64_t>(block, frames - done));
      for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < n; ++i) data[static_cast<size_t>(c)][static_cast<size_t>(i)] = test_sample(c, fed + i);
        pointers[static_cast<size_t>(c)] = data[static_cast<size_t>(c)].data();
      }
      {
        std::lock_guard<std::mutex> lock(processor_mutex);
        rec.record_block(pointers.data(), channels, n, rate);
      }
      done += n;
      fed += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  juce::File folder() const { return record_files_folder(); }
  juce::Array<juce::File> wav_files() const { return folder().findChildFiles(juce::File::findFiles, false, "*.wav"); }

  temp_home_t home;
  recorder_owner_t owner;
  std::mutex processor_mutex;
  int64_t fed = 0;
};

TEST(record_files, name_and_next_free_name) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 10;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 7;
  EXPECT_EQ(record_file_name(t, 1749564187003), "tarnel record 2025-06-10 14-03-07.3.wav");

  temp_home_t home;
  juce::File const dir = record_files_folder();
  ASSERT_TRUE(dir.createDirectory());
  juce::File const first = dir.getChildFile(record_file_name(t, 8));
  EXPECT_EQ(record_file_free(first), first);

  // Taken names step the digit (wrapping), and only then leave the pattern.
  ASSERT_TRUE(first.create());
  EXPECT_EQ(record_file_free(first).getFileName(), "tarnel record 2025-06-10 14-03-07.9.wav");
  for (int d = 0; d < 10; ++d) ASSERT_TRUE(dir.getChildFile(record_file_name(t, d)).create());
  juce::File const last = record_file_free(first);
  EXPECT_FALSE(last.exists());
  EXPECT_EQ(last.getParentDirectory(), dir);
  EXPECT_TRUE(last.getFileName().startsWith("tarnel record 2025-06-10 14-03-07.8"));
  EXPECT_TRUE(last.getFileName().endsWith(".wav"));
}

TEST_F(recorder_test, one_second_is_a_24_bit_stereo_wav_of_the_fed_samples) {
  audio_recorder_t rec(&owner);
  rec.record_requested = true;
  feed(rec, 2, 48000, 48000.0);
  juce::File const file = rec.current_file();
  EXPECT_TRUE(rec.is_writing());
  rec.stop_recording(processor_mutex);
  EXPECT_FALSE(rec.record_requested);
  EXPECT_FALSE(rec.is_writing());

  // The folder did not exist: the first recording made it.
  ASSERT_EQ(owner.updates.size(), 1);
  EXPECT_EQ(owner.updates[0], file.getFileName());
  EXPECT_TRUE(file.getFileName().startsWith("tarnel record "));
  juce::File const home_dir(juce::String(home.root.string()));
  EXPECT_EQ(file.getParentDirectory(), home_dir.getChildFile("Documents").getChildFile("Quorrin Recordings"));

  auto reader = open_wav(file);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->numChannels, 2u);
  EXPECT_EQ(reader->bitsPerSample, 24u);
  EXPECT_FALSE(reader->usesFloatingPointData);
  EXPECT_EQ(reader->sampleRate, 48000.0);
  ASSERT_EQ(reader->lengthInSamples, 48000);

  juce::AudioBuffer<float> got(2, 48000);
  ASSERT_TRUE(reader->read(&got, 0, 48000, 0, true, true));
  float worst = 0.0f;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 48000; ++i) worst = std::max(worst, std::abs(got.getSample(c, i) - test_sample(c, i)));
  EXPECT_LE(worst, 1.5f / 8388608.0f);
}

TEST_F(recorder_test, recordings_of_0_3_s_and_less_are_deleted) {
  struct length_case_t {
    int64_t frames;
    bool kept;
  };
  for (length_case_t const& lc : {length_case_t{14400, false}, length_case_t{14401, true}, length_case_t{0, false}}) {
    SCOPED_TRACE(lc.frames);
    owner.updates.clear();
    audio_recorder_t rec(&owner);
    rec.record_requested = true;
    feed(rec, 1, lc.frames, 48000.0);
    if (lc.frames == 0) {
      float const* none[1] = {nullptr};
      std::lock_guard<std::mutex> lock(processor_mutex);
      rec.record_block(none, 1, 0, 48000.0);  // an empty block still opens the file
    }
    juce::File const file = rec.current_file();
    ASSERT_TRUE(file.existsAsFile());
    // Disarmed from the editor's side: the next block stops the recording.
    rec.record_requested = false;
    feed(rec, 1, 480, 48000.0);
    ASSERT_EQ(owner.updates.size(), 1);
    EXPECT_EQ(file.existsAsFile(), lc.kept);
    EXPECT_EQ(owner.updates[0], lc.kept ? file.getFileName() : juce::String());
    if (lc.kept) {
      EXPECT_EQ(open_wav(file)->lengthInSamples, lc.frames);
    }
  }
}

TEST_F(recorder_test, a_rate_or_channel_change_continues_in_a_new_file) {
  audio_recorder_t rec(&owner);
  rec.record_requested = true;
  feed(rec, 2, 22050, 44100.0);
  juce::File const first = rec.current_file();
  feed(rec, 2, 24000, 48000.0);
  juce::File const second = rec.current_file();
  feed(rec, 1, 19200, 48000.0);
  juce::File const third = rec.current_file();
  EXPECT_TRUE(owner.updates.isEmpty());  // files closed by a change are not reported
  rec.stop_recording(processor_mutex);

  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_EQ(wav_files().size(), 3);
  ASSERT_EQ(owner.updates.size(), 1);
  EXPECT_EQ(owner.updates[0], third.getFileName());

  struct expect_t {
    juce::File file;
    double rate;
    unsigned channels;
    int64_t frames;
  };
  for (expect_t const& e : {expect_t{first, 44100.0, 2, 22050}, expect_t{second, 48000.0, 2, 24000},
                            expect_t{third, 48000.0, 1, 19200}}) {
    auto reader = open_wav(e.file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, e.rate);
    EXPECT_EQ(reader->numChannels, e.channels);
    EXPECT_EQ(reader->lengthInSamples, e.frames);
  }
}

TEST_F(recorder_test, an_existing_file_is_never_appended_to) {
  ASSERT_TRUE(folder().createDirectory());
  owner.fixed = folder().getChildFile("tarnel record 2025-06-10 14-03-07.3.wav");
  ASSERT_TRUE(owner.fixed.replaceWithText("someone else's file"));

  audio_recorder_t rec(&owner);
  rec.record_requested = true;
  feed(rec, 2, 24000, 48000.0);
  juce::File const used = rec.current_file();
  rec.stop_recording(processor_mutex);

  EXPECT_EQ(owner.fixed.loadFileAsString(), "someone else's file");
  EXPECT_NE(used, owner.fixed);
  EXPECT_EQ(used.getFileName(), "tarnel record 2025-06-10 14-03-07.4.wav");
  auto reader = open_wav(used);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->lengthInSamples, 24000);
}

TEST_F(recorder_test, an_unwritable_folder_leaves_it_armed_and_retrying) {
  owner.fixed = juce::File("/proc/tarnel-no-such-dir/take.wav");
  audio_recorder_t rec(&owner);
  rec.record_requested = true;
  feed(rec, 2, 4800, 48000.0);  // ten blocks
  EXPECT_FALSE(rec.is_writing());
  EXPECT_TRUE(rec.record_requested);
  EXPECT_EQ(owner.files_asked, 10);
  rec.stop_recording(processor_mutex);
  ASSERT_EQ(owner.updates.size(), 1);
  EXPECT_EQ(owner.updates[0], juce::String());
}

TEST_F(recorder_test, a_path_without_channels_makes_no_file) {
  audio_recorder_t rec(&owner);
  rec.record_requested = true;
  feed(rec, 2, 24000, 48000.0);
  juce::File const kept = rec.current_file();
  feed(rec, 0, 24000, 48000.0);  // the device lost its channels
  EXPECT_FALSE(rec.is_writing());
  rec.stop_recording(processor_mutex);
  EXPECT_EQ(wav_files().size(), 1);
  EXPECT_TRUE(kept.existsAsFile());  // the earlier part is not taken for the short one
  ASSERT_EQ(owner.updates.size(), 1);
  EXPECT_EQ(owner.updates[0], juce::String());
}

TEST_F(recorder_test, the_editor_stop_waits_for_the_processor_mutex) {
  audio_recorder_t rec(&owner);
  rec.record_requested = true;
  feed(rec, 2, 24000, 48000.0);

  std::unique_lock<std::mutex> block(processor_mutex);  // the audio thread is inside a block
  auto stopped = std::async(std::launch::async, [&] { rec.stop_recording(processor_mutex); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_TRUE(owner.updates.isEmpty());
  block.unlock();
  stopped.get();
  ASSERT_EQ(owner.updates.size(), 1);
  EXPECT_FALSE(rec.record_requested);
}

}  // namespace
