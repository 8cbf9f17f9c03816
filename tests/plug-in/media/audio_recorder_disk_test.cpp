// The recorder on a disk that fills up and on a folder that cannot be written: a tmpfs of 2 MB, or
// a read-only one, mounted over the recordings folder (the test runs as root; without the right to
// mount it skips and says why).

#include "tests/plug-in/media/recorder_fixture.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace {

class recorder_disk_test : public recorder_test {
 protected:
  // Mounts a tmpfs of `bytes` over the recordings folder; false with the reason when refused.
  bool mount_folder(size_t bytes, bool read_only, std::string& why) {
    if (!folder().createDirectory()) {
      why = "cannot create the recordings folder";
      return false;
    }
    const std::string options = "size=" + std::to_string(bytes);
    const unsigned long flags = read_only ? MS_RDONLY : 0;
    if (::mount("tmpfs", folder().getFullPathName().toRawUTF8(), "tmpfs", flags, options.c_str()) != 0) {
      why = std::string("mount of a tmpfs refused: ") + std::strerror(errno);
      return false;
    }
    mounted = true;
    return true;
  }
  void TearDown() override {
    if (mounted) ::umount2(folder().getFullPathName().toRawUTF8(), MNT_DETACH);
  }

  // Every file left in the folder is a readable recording with frames, and its header tells
  // exactly the bytes after it.
  void expect_only_whole_recordings() {
    for (const juce::File& f : wav_files()) {
      SCOPED_TRACE(f.getFileName().toStdString());
      auto reader = open_wav(f);
      ASSERT_NE(reader, nullptr);
      EXPECT_GT(reader->lengthInSamples, 0);
      const juce::int64 data = reader->lengthInSamples * reader->numChannels * 3;
      EXPECT_EQ(f.getSize(), 104 + data + (data & 1));
    }
  }

  // Feeds blocks until the recorder disarms itself, at most `limit` frames.
  void feed_until_disarmed(audio_recorder_t& rec, int64_t limit) {
    for (int64_t done = 0; done < limit && rec.record_requested; done += 4800) feed(rec, 2, 4800, 48000.0, 480);
  }

  bool mounted = false;
};

TEST_F(recorder_disk_test, a_full_disk_ends_the_recording_with_what_it_holds) {
  std::string why;
  if (!mount_folder(2 << 20, false, why)) GTEST_SKIP() << why;

  // About 7 s of 48 kHz stereo at 24 bits fill the 2 MB.
  audio_recorder_t rec(&owner);
  arm(rec, 2, 48000.0);
  feed_until_disarmed(rec, 48000 * 20);
  ASSERT_TRUE(wait_until([&] { return owner.update_list().size() == 1; }));
  EXPECT_FALSE(rec.record_requested);
  EXPECT_EQ(owner.state_changes, 1);
  const juce::String failure = rec.take_failure();
  EXPECT_TRUE(failure.startsWith("recording stopped: ")) << failure;
  EXPECT_TRUE(failure.contains("kept")) << failure;
  EXPECT_EQ(rec.take_failure(), juce::String());

  // The file is reported, and holds the first frames as they were fed.
  const juce::File file = rec.current_file();
  EXPECT_EQ(owner.update_list()[0], file.getFileName());
  expect_only_whole_recordings();
  auto reader = open_wav(file);
  ASSERT_NE(reader, nullptr);
  const int frames = static_cast<int>(reader->lengthInSamples);
  EXPECT_GT(frames, 48000 * 5);
  juce::AudioBuffer<float> got(2, frames);
  ASSERT_TRUE(reader->read(&got, 0, frames, 0, true, true));
  float worst = 0.0f;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < frames; ++i) worst = std::max(worst, std::abs(got.getSample(c, i) - test_sample(c, i)));
  EXPECT_LE(worst, 1.5f / 8388608.0f);

  // A second recording on the full disk leaves nothing behind, and says so once.
  fed = 0;
  arm(rec, 2, 48000.0);
  feed_until_disarmed(rec, 48000 * 2);
  ASSERT_TRUE(wait_until([&] { return !rec.record_requested && owner.state_changes.load() == 2; }));
  EXPECT_NE(rec.take_failure(), juce::String());
  EXPECT_EQ(rec.take_failure(), juce::String());
  rec.stop_recording();  // the switch, already off, is pressed again: nothing more is told
  EXPECT_EQ(owner.state_changes, 2);
  EXPECT_EQ(wav_files().size(), 1);
  expect_only_whole_recordings();
}

TEST_F(recorder_disk_test, a_read_only_folder_is_told_once_and_never_retried) {
  std::string why;
  if (!mount_folder(1 << 20, true, why)) GTEST_SKIP() << why;
  audio_recorder_t rec(&owner);
  arm(rec, 2, 48000.0);
  EXPECT_FALSE(rec.record_requested);
  feed(rec, 2, 4800, 48000.0);  // ten blocks find the recorder disarmed
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(owner.files_asked, 1);
  EXPECT_EQ(owner.state_changes, 1);
  const juce::String failure = rec.take_failure();
  EXPECT_TRUE(failure.contains("Read-only file system")) << failure;
  EXPECT_EQ(rec.take_failure(), juce::String());
  EXPECT_TRUE(wav_files().isEmpty());
}

}  // namespace
