// The recorder driven as the audio road drives it, into real files under a temporary HOME.

#include "tests/plug-in/media/recorder_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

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
  arm(rec, 2, 48000.0);
  EXPECT_TRUE(rec.is_writing());  // opened by the switch, before the first block
  feed(rec, 2, 48000, 48000.0);
  juce::File const file = rec.current_file();
  EXPECT_EQ(rec.file_being_written(), file.getFileName());
  rec.stop_recording();
  EXPECT_FALSE(rec.record_requested);
  EXPECT_FALSE(rec.is_writing());
  EXPECT_EQ(rec.file_being_written(), juce::String());

  // The folder did not exist: the first recording made it.
  ASSERT_EQ(owner.update_list().size(), 1);
  EXPECT_EQ(owner.update_list()[0], file.getFileName());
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
    owner.clear();
    audio_recorder_t rec(&owner);
    arm(rec, 1, 48000.0);
    feed(rec, 1, lc.frames, 48000.0);
    juce::File const file = rec.current_file();
    ASSERT_TRUE(file.existsAsFile());
    rec.stop_recording();
    feed(rec, 1, 480, 48000.0);  // blocks after the stop change nothing
    ASSERT_EQ(owner.update_list().size(), 1);
    EXPECT_EQ(file.existsAsFile(), lc.kept);
    EXPECT_EQ(owner.update_list()[0], lc.kept ? file.getFileName() : juce::String());
    if (lc.kept) {
      EXPECT_EQ(open_wav(file)->lengthInSamples, lc.frames);
    }
  }
}

TEST_F(recorder_test, a_rate_or_channel_change_continues_in_a_new_file) {
  audio_recorder_t rec(&owner);
  arm(rec, 2, 44100.0);
  feed(rec, 2, 22050, 44100.0);
  juce::File const first = rec.current_file();
  // A block of a new format is not written; the recorder's thread closes the file and opens the
  // next one for it.
  auto next_format = [&](int channels, double rate) {
    juce::File const before = rec.current_file();
    feed(rec, channels, 480, rate);
    ASSERT_TRUE(wait_until([&] { return rec.is_writing() && rec.current_file() != before; }));
  };
  next_format(2, 48000.0);
  feed(rec, 2, 24000, 48000.0);
  juce::File const second = rec.current_file();
  next_format(1, 48000.0);
  feed(rec, 1, 19200, 48000.0);
  juce::File const third = rec.current_file();
  EXPECT_TRUE(owner.update_list().isEmpty());  // files closed by a change are not reported
  rec.stop_recording();

  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_EQ(wav_files().size(), 3);
  ASSERT_EQ(owner.update_list().size(), 1);
  EXPECT_EQ(owner.update_list()[0], third.getFileName());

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

// The owner's guess of the format at the switch was wrong: the first block tells, the unwritten
// file goes, and the recording continues in one of the blocks' format.
TEST_F(recorder_test, a_wrong_format_at_the_switch_is_mended_by_the_first_block) {
  audio_recorder_t rec(&owner);
  rec.start_recording(44100.0, 1);
  juce::File const guessed = rec.current_file();
  ASSERT_TRUE(rec.is_writing());
  feed(rec, 2, 480, 48000.0);
  // The next take may reuse the guessed take's name (it was deleted, and names go by the clock):
  // the second file asked for is what tells that the take was replaced.
  ASSERT_TRUE(wait_until([&] { return rec.is_writing() && owner.files_asked.load() == 2; }));
  feed(rec, 2, 24000, 48000.0);
  rec.stop_recording();
  if (rec.current_file() != guessed) EXPECT_FALSE(guessed.exists());
  ASSERT_EQ(owner.update_list().size(), 1);
  EXPECT_EQ(owner.update_list()[0], rec.current_file().getFileName());
  auto reader = open_wav(rec.current_file());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->numChannels, 2u);
  EXPECT_EQ(reader->sampleRate, 48000.0);
  EXPECT_EQ(reader->lengthInSamples, 24000);
}

TEST_F(recorder_test, an_existing_file_is_never_appended_to) {
  ASSERT_TRUE(folder().createDirectory());
  owner.fixed = folder().getChildFile("tarnel record 2025-06-10 14-03-07.3.wav");
  ASSERT_TRUE(owner.fixed.replaceWithText("someone else's file"));

  audio_recorder_t rec(&owner);
  arm(rec, 2, 48000.0);
  feed(rec, 2, 24000, 48000.0);
  juce::File const used = rec.current_file();
  rec.stop_recording();

  EXPECT_EQ(owner.fixed.loadFileAsString(), "someone else's file");
  EXPECT_NE(used, owner.fixed);
  EXPECT_EQ(used.getFileName(), "tarnel record 2025-06-10 14-03-07.4.wav");
  auto reader = open_wav(used);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->lengthInSamples, 24000);
}

// Links at the next recording names, dangling or to files elsewhere: the recording is written into
// a file of its own in the folder, never through a link; a name taken between its choice and the
// file's creation (the owner's name is a link here) moves on to the next free one.
TEST_F(recorder_test, links_at_the_next_names_are_never_written_through) {
  for (bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling links" : "links to files");
    ASSERT_TRUE(folder().createDirectory());
    std::error_code ec;
    const std::filesystem::path outside = std::filesystem::path(home.root) / (dangling ? "elsewhere-d" : "elsewhere-l");
    std::filesystem::create_directories(outside);
    const std::string stem = "tarnel record 2025-06-10 14-03-07.";
    for (int d = 0; d < 10; ++d) {
      const std::filesystem::path target = outside / ("take" + std::to_string(d) + ".wav");
      if (!dangling) std::ofstream(target) << "someone else's file";
      const std::filesystem::path link = std::filesystem::path(folder().getFullPathName().toStdString()) /
                                         (stem + std::to_string(d) + ".wav");
      std::filesystem::create_symlink(target, link, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
    owner.fixed = folder().getChildFile(juce::String(stem) + "3.wav");
    owner.clear();

    audio_recorder_t rec(&owner);
    arm(rec, 2, 48000.0);
    feed(rec, 2, 24000, 48000.0);
    juce::File const used = rec.current_file();
    rec.stop_recording();

    EXPECT_EQ(used.getParentDirectory(), folder());
    EXPECT_EQ(used.getFileName(), juce::String(stem) + "3_2.wav");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(used.getFullPathName().toStdString())));
    auto reader = open_wav(used);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 24000);
    EXPECT_EQ(owner.update_list(), juce::StringArray(used.getFileName()));
    for (int d = 0; d < 10; ++d) {
      const std::filesystem::path target = outside / ("take" + std::to_string(d) + ".wav");
      if (dangling) {
        EXPECT_FALSE(std::filesystem::exists(target)) << target;
      } else {
        std::ifstream in(target);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "someone else's file") << target;
      }
    }
    std::filesystem::remove_all(folder().getFullPathName().toStdString());
  }
}

TEST_F(recorder_test, a_folder_that_cannot_be_written_disarms_with_one_message) {
  struct case_t {
    char const* what;
    bool folder_is_a_file;
    bool format_known;  // the switch went on after a block: the file is opened at once
  };
  for (case_t const& c : {case_t{"no such folder", false, true}, case_t{"no such folder, first block later", false, false},
                          case_t{"the folder is a file", true, true}}) {
    SCOPED_TRACE(c.what);
    owner.clear();
    owner.files_asked = 0;
    owner.state_changes = 0;
    owner.fixed = c.folder_is_a_file ? juce::File() : juce::File("/proc/tarnel-no-such-dir/take.wav");
    folder().deleteRecursively();
    folder().deleteFile();
    if (c.folder_is_a_file) {
      ASSERT_TRUE(folder().getParentDirectory().createDirectory());
      ASSERT_TRUE(folder().replaceWithText("not a folder"));
    }
    audio_recorder_t rec(&owner);
    if (c.format_known) {
      arm(rec, 2, 48000.0);
    } else {
      rec.start_recording();
    }
    feed(rec, 2, 4800, 48000.0);  // ten blocks
    ASSERT_TRUE(wait_until([&] { return owner.state_changes.load() == 1; }));
    feed(rec, 2, 4800, 48000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // several polls of the recorder's thread
    EXPECT_FALSE(rec.is_writing());
    EXPECT_FALSE(rec.record_requested);
    EXPECT_EQ(owner.files_asked, 1);  // not tried again
    EXPECT_EQ(owner.state_changes, 1);
    juce::String const failure = rec.take_failure();
    EXPECT_TRUE(failure.startsWith("cannot record into ")) << failure;
    EXPECT_EQ(rec.take_failure(), juce::String());  // told once
    EXPECT_TRUE(owner.update_list().isEmpty());
    if (c.folder_is_a_file) {
      EXPECT_EQ(folder().loadFileAsString(), "not a folder");
    }
  }
  folder().deleteFile();
}

TEST_F(recorder_test, a_path_without_channels_makes_no_file) {
  audio_recorder_t rec(&owner);
  arm(rec, 2, 48000.0);
  feed(rec, 2, 24000, 48000.0);
  juce::File const kept = rec.current_file();
  feed(rec, 0, 480, 48000.0);  // the device lost its channels
  ASSERT_TRUE(wait_until([&] { return !rec.is_writing(); }));
  feed(rec, 0, 24000, 48000.0);
  EXPECT_FALSE(rec.is_writing());
  EXPECT_TRUE(rec.record_requested);  // still armed
  rec.stop_recording();
  EXPECT_EQ(wav_files().size(), 1);
  EXPECT_TRUE(kept.existsAsFile());  // the earlier part is not taken for the short one
  ASSERT_EQ(owner.update_list().size(), 1);
  EXPECT_EQ(owner.update_list()[0], juce::String());
}

// The rec switch goes off while another thread runs the audio road: the stop waits for no lock of
// the road's, the file is complete when it returns, holds every frame offered from the first one,
// and the list is refreshed once.
TEST_F(recorder_test, a_stop_during_blocks_leaves_every_offered_frame_and_one_refresh) {
  audio_recorder_t rec(&owner);
  arm(rec, 2, 48000.0);
  std::atomic<bool> done{false};
  std::atomic<int64_t> offered{0};
  std::thread road([&] {
    while (!done) {
      feed(rec, 2, 480, 48000.0);
      offered = fed;
    }
  });
  ASSERT_TRUE(wait_until([&] { return offered.load() >= 48000; }));
  rec.stop_recording();
  juce::File const file = rec.current_file();
  int64_t const frames = rec.recorded_frames();
  auto reader = open_wav(file);  // while the road still runs
  ASSERT_TRUE(wait_until([&] { return offered.load() >= frames + 4800; }));
  done = true;
  road.join();

  ASSERT_EQ(owner.update_list().size(), 1);
  EXPECT_EQ(owner.update_list()[0], file.getFileName());
  ASSERT_NE(reader, nullptr);
  EXPECT_GE(frames, 48000);
  ASSERT_EQ(reader->lengthInSamples, frames);
  juce::AudioBuffer<float> got(2, static_cast<int>(frames));
  ASSERT_TRUE(reader->read(&got, 0, static_cast<int>(frames), 0, true, true));
  float worst = 0.0f;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < static_cast<int>(frames); ++i) worst = std::max(worst, std::abs(got.getSample(c, i) - test_sample(c, i)));
  EXPECT_LE(worst, 1.5f / 8388608.0f);
}

TEST_F(recorder_test, destruction_while_recording_keeps_a_whole_file_and_reports_nothing) {
  juce::File file;
  {
    audio_recorder_t rec(&owner);
    arm(rec, 2, 48000.0);
    feed(rec, 2, 4800, 48000.0);  // shorter than the shortest recording a stop keeps
    file = rec.current_file();
  }
  EXPECT_TRUE(owner.update_list().isEmpty());
  auto reader = open_wav(file);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->lengthInSamples, 4800);
}

}  // namespace
