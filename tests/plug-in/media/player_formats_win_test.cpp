// The player's formats in the Windows build, under wine: the list, and what "Windows Media" (wine's
// wmvcore.dll) does with the files it is handed.

#include <gtest/gtest.h>
#include <windows.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "plug-in/media/audio_player.h"
#include "plug-in/media/player_formats.h"
#include "plug-in/media/record_files.h"

namespace {

// A 16-bit stereo WAV file of a 440 Hz tone, 0.4 on the left and inverted on the right.
bool write_tone(juce::File const& path, int frames) {
  path.deleteFile();
  std::unique_ptr<juce::FileOutputStream> stream = path.createOutputStream();
  if (stream == nullptr) return false;
  juce::WavAudioFormat wav;
  std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 2, 16, {}, 0));
  if (writer == nullptr) return false;
  stream.release();
  juce::AudioBuffer<float> buffer(2, frames);
  for (int i = 0; i < frames; ++i) {
    const float v = 0.4f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440.0 * i / 48000.0));
    buffer.setSample(0, i, v);
    buffer.setSample(1, i, -v);
  }
  return writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

struct quiet_owner_t : audio_player_helper_t {
  void update_playhead(std::string const&) override {}
  void draw_audio_thumbnails(thumbnail_buffer_t*) override {}
  void recorder_player_state_changed() override {}
};

class player_formats_win : public testing::Test {
 protected:
  static void SetUpTestSuite() { juce_init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
  static void TearDownTestSuite() { juce_init.reset(); }
  void TearDown() override {
    for (auto const& f : made) f.deleteFile();
  }
  // A file of this process in the recordings folder, removed after the case.
  juce::File make(juce::String const& suffix) {
    made.push_back(record_files_folder().getChildFile("formats " + juce::String(int(GetCurrentProcessId())) + suffix));
    record_files_folder().createDirectory();
    return made.back();
  }
  static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_init;
  std::vector<juce::File> made;
};

TEST_F(player_formats_win, the_list_ends_with_windows_media) {
  juce::AudioFormatManager formats;
  register_player_formats(formats);
  juce::StringArray names;
  for (int i = 0; i < formats.getNumKnownFormats(); ++i) names.add(formats.getKnownFormat(i)->getFormatName());
  EXPECT_EQ(names.joinIntoString("|"), "WAV file|AIFF file|FLAC file|Ogg-Vorbis file|Windows Media");
  EXPECT_EQ(formats.getDefaultFormat()->getFormatName(), "WAV file");
  juce::AudioFormat* wm = formats.findFormatForFileExtension(".wma");
  ASSERT_NE(wm, nullptr);
  EXPECT_EQ(wm->getFormatName(), "Windows Media");
  for (char const* ext : {".mp3", ".wmv", ".asf", ".wm", ".wma"})
    EXPECT_EQ(formats.findFormatForFileExtension(ext), wm) << ext;
}
// What the player does with files that only "Windows Media" claims: wine's reader (over its media
// framework) reads what it can decode and refuses the rest; nothing may crash or hang.
TEST_F(player_formats_win, files_opened_through_windows_media) {
  struct row {
    char const* suffix;
    char const* content;  // "text", "empty", "tone" (a WAV file of write_tone) or "cut" (its first 40 bytes)
    int channels;         // what the player loads; 0: it refuses the file, saying why
  };
  const row rows[] = {
      {" text.wma", "text", 0},
      {" empty.mp3", "empty", 0},
      {" cut.asf", "cut", 0},  // a WAV header that promises more than the file holds
      {" tone.wma", "tone", 2},
  };
  quiet_owner_t owner;
  for (row const& r : rows) {
    SCOPED_TRACE(r.suffix);
    juce::File const file = make(r.suffix);
    std::string const content = r.content;
    if (content == "text") {
      ASSERT_TRUE(file.replaceWithText("this is not audio, whatever its name says"));
    } else if (content == "empty") {
      ASSERT_TRUE(file.create());
    } else {
      ASSERT_TRUE(write_tone(file, 24000));
      if (content == "cut") {
        juce::MemoryBlock head;
        ASSERT_TRUE(file.loadFileAsData(head));
        ASSERT_TRUE(file.replaceWithData(head.getData(), 40));
      }
    }
    audio_player_t player(&owner);
    player.prepare(480, 48000.0);
    juce::String const refusal = player.load_file(file.getFileName());
    EXPECT_EQ(player.loaded_file_channels(), r.channels);
    EXPECT_EQ(refusal.isEmpty(), r.channels > 0) << refusal;
  }
}

// The tone as wine's reader gives it back: the WAV's own rate, channels, length and samples.
TEST_F(player_formats_win, windows_media_reads_the_tone_back) {
  juce::File const file = make(" back.wma");
  ASSERT_TRUE(write_tone(file, 24000));
  juce::AudioFormatManager formats;
  register_player_formats(formats);
  juce::AudioFormat* wm = formats.findFormatForFileExtension(".wma");
  ASSERT_NE(wm, nullptr);
  std::unique_ptr<juce::AudioFormatReader> reader(wm->createReaderFor(file.createInputStream().release(), true));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->sampleRate, 48000.0);
  EXPECT_EQ(reader->numChannels, 2u);
  EXPECT_EQ(reader->lengthInSamples, 24000);
  juce::AudioBuffer<float> got(2, 24000);
  ASSERT_TRUE(reader->read(&got, 0, 24000, 0, true, true));
  double worst = 0.0;
  for (int i = 0; i < 24000; ++i) {
    const double v = 0.4 * std::sin(2 * 3.14159265358979 * 440.0 * i / 48000.0);
    worst = std::max({worst, std::abs(got.getSample(0, i) - v), std::abs(got.getSample(1, i) + v)});
  }
  EXPECT_LT(worst, 2.0 / 32768);  // the 16-bit samples, within a step of their rounding
}
}  // namespace
