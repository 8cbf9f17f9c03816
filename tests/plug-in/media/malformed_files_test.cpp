// Files that anyone can drop into the recordings folder, through the player and its thumbnail as
// the editor and the processor drive them: each load returns, with the refusal the editor shows, the
// summary ends, and memory stays bounded. A watchdog ends the program when a case hangs.

#include "plug-in/media/audio_player.h"
#include "plug-in/media/record_files.h"
#include "tests/crafted_audio.h"
#include "tests/log_capture.h"
#include "tests/media_test_util.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace crafted;

// Crafts damaged, oversized and borderline audio files byte by byte and loads them through a real
// player whose owner ignores its callbacks. String builders return file contents in memory, and a
// table pairs contents with the expected refusal, channel count and summary size. One loop writes
// each row to the recordings folder, loads it, waits for the summary and then tries to play it.
// Two more tests cover a named pipe and non-finite samples, which need a special file and real
// playback. The folder has to exist, and a file has to be written and closed, before the player
// loads it.
struct owner_t : audio_player_helper_t {
  void update_playhead(std::string const&) override {}
  void draw_audio_thumbnails(thumbnail_buffer_t*) override {}
  void recorder_player_state_changed() override {}
};

// Ends the program with the case's name when `seconds` pass before the scope ends: a hang is a
// failure, not a wait for ctest's time-out.
class watchdog_t {
 public:
  // The thread starts in the constructor's body, when the mutex, the condition variable and `done`
  // already exist. `seconds` is captured by value because the parameter is gone once the
  // constructor returns.
  watchdog_t(std::string what, int seconds) : name(std::move(what)) {
    thread = std::thread([this, seconds] {
      std::unique_lock lock(m);
      // The predicate is tested before the first wait and after each wake-up, so neither a
      // spurious wake-up nor a scope that ends before the thread gets here leads to a false alarm.
      if (!cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; })) {
        std::fprintf(stderr, "watchdog: %s did not return within %d s\n", name.c_str(), seconds);
        // Aborts instead of recording a test failure: the test's own thread is the one that hangs,
        // and nothing here could make it return.
        std::abort();
      }
    });
  }
  ~watchdog_t() {
    {
      // `done` changes under the mutex, so the change cannot fall between the thread's test of it
      // and its sleep, where the notification would be lost and the join would last until the
      // time-out.
      std::lock_guard lock(m);
      done = true;
    }
    cv.notify_all();
    // The thread uses this object's members, so it has to end before they are destroyed.
    thread.join();
  }

 private:
  std::string name;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread thread;
};

// Returns the number that follows `field` at the start of a line in the kernel's status file for
// this process, or -1 when no line starts with it. std::stol skips the blanks before the number
// and stops at the unit, so "VmHWM:   5120 kB" gives 5120.
long status_kb(char const* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// A mono file of 32-bit floats at 48000 Hz. Even frames hold 0.25; odd frames go through NaN,
// infinity and minus infinity in turn: frame 1 takes odd[0], frame 3 odd[1], frame 5 odd[2], and
// frame 7 is NaN again.
std::string float_with_non_finite(uint32_t frames) {
  std::string data;
  float const odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (uint32_t i = 0; i < frames; ++i) {
    float const v = i % 2 == 0 ? 0.25f : odd[(i / 2) % 3];
    uint32_t bits;
    // Copies the bit pattern, as the file needs the bytes of the float and not its value converted
    // to an integer.
    std::memcpy(&bits, &v, 4);
    put32(data, bits);
  }
  return riff(fmt_chunk(3, 1, 48000, 32) + chunk("data", data));
}

// An RF64 file whose 64-bit sizes claim `data_bytes` while only `frames_present` 16-bit mono
// frames follow. With 2^62 bytes claimed and 48000 frames present, the file holds 96000 bytes of
// sound, so a reader has to go by what is there.
std::string rf64_claiming(uint64_t data_bytes, uint32_t frames_present) {
  std::string ds64;
  put64(ds64, data_bytes + 80);
  put64(ds64, data_bytes);
  // The sample count, at 2 bytes a frame: 2^62 bytes claim 2^61 frames.
  put64(ds64, data_bytes / 2);
  put32(ds64, 0);
  std::string data;
  for (uint32_t i = 0; i < frames_present; ++i) put16(data, i % 1000);
  std::string s = "RF64";
  // In RF64 a 32-bit size of 0xFFFFFFFF means that the real one is in the ds64 chunk; the data
  // chunk below does the same.
  put32(s, 0xFFFFFFFF);
  return s + "WAVE" + chunk("ds64", ds64) + fmt_chunk(1, 1, 48000, 16) + "data" + std::string("\xFF\xFF\xFF\xFF", 4) +
         data;
}

std::string many_empty_lists(size_t n) {
  std::string lists;
  lists.reserve(n * 8);
  // The explicit length keeps the four zero bytes of the size, which a plain literal would drop at
  // the first of them. Each chunk is 8 bytes, so 2 million of them make 16 MB of headers with no
  // content.
  for (size_t i = 0; i < n; ++i) lists += std::string("LIST\0\0\0\0", 8);
  return riff(fmt_chunk(1, 1, 48000, 16) + lists + chunk("data", std::string(9600, '\0')));
}

std::string adtl_of(size_t n) {
  std::string notes;
  // A whole, valid note of 12 bytes: name, size 4, identifier 1. With 5000 of them it is the
  // number alone that gets the file refused.
  for (size_t i = 0; i < n; ++i) notes += std::string("note\4\0\0\0\1\0\0\0", 12);
  return adtl(notes);
}

// A labl or note sub-chunk of `claimed` bytes holding `body`.
std::string text_sub(char const* id, uint32_t claimed, std::string const& body = {}) {
  // `claimed` is written as given and never compared with `body`, so the two can disagree. No pad
  // byte is added either: a caller with an odd size appends its own.
  std::string s(id, 4);
  put32(s, claimed);
  return s + body;
}

// `n` sub-chunks of 0 bytes, each of which the readers once read as far as the end of the file.
std::string zero_labls(size_t n) {
  std::string subs;
  // A labl starts with a 4-byte identifier, so a size of 0 cannot even hold that.
  for (size_t i = 0; i < n; ++i) subs += text_sub("labl", 0);
  return adtl(subs);
}

// Well-formed XML in which depth is the only oddity. 100000 levels take 3 + 4 bytes each, 700 KB
// in all, well below the 2 MB iXML that is refused for its size, so the refusal has to come from
// the depth.
std::string nested_xml(size_t depth) {
  std::string x;
  for (size_t i = 0; i < depth; ++i) x += "<a>";
  for (size_t i = 0; i < depth; ++i) x += "</a>";
  return riff(fmt_chunk(1, 1, 48000, 16) + chunk("iXML", x) + chunk("data", std::string(9600, '\0')));
}

// A WAVE_FORMAT_EXTENSIBLE header, where the real format is the first byte of a 16-byte
// identifier: 1 is PCM and plays, 9 is refused. The fmt chunk is 40 bytes: 16 of the basic fields,
// 2 for the extension's size, and its 22.
std::string extensible(unsigned char sub_format) {
  std::string f;
  put16(f, 0xFFFE), put16(f, 1), put32(f, 48000), put32(f, 96000), put16(f, 2), put16(f, 16);
  put16(f, 22), put16(f, 16), put32(f, 4);
  f += std::string(1, char(sub_format)) + std::string("\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 15);
  return riff(chunk("fmt ", f) + chunk("data", std::string(9600, '\0')));
}

// A header that names 2 GB, with a valid COMM chunk and 100 frames of SSND, then the end.
std::string aiff_claiming_more() {
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)}; };
  // The last 10 bytes are the sample rate as an 80-bit float: exponent 0x400E less the bias 0x3FFF
  // is 15, and the mantissa starts with 0xBB80, which is 48000 at that scale.
  std::string comm = "COMM" + be32(18) + std::string("\x00\x01", 2) + be32(100) + std::string("\x00\x10", 2) +
                     std::string("\x40\x0E\xBB\x80\x00\x00\x00\x00\x00\x00", 10);
  // The chunk's size counts the offset and block size fields, 8 bytes, and then 100 frames of 2
  // bytes.
  std::string ssnd = "SSND" + be32(8 + 200) + be32(0) + be32(0) + std::string(200, '\x01');
  return "FORM" + be32(0x7FFFFFFF) + "AIFF" + comm + ssnd;
}

struct case_t {
  char const* what;
  std::string bytes;
  char const* refusal;  // a part of the editor's message; empty: the file plays
  int32_t channels;     // after the load
  // An upper limit, not an exact count. The rows allow 20 points for one second of sound and 2 for
  // a tenth; 0 demands an empty summary.
  size_t max_points;    // of the finished summary
  char const* extension = ".wav";
  int64_t hole = 0;  // sparse bytes after `bytes`
};

class malformed_files : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { juce_init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
  static void TearDownTestSuite() { juce_init.reset(); }
  // One JUCE initialiser serves the whole suite and is released at its end, before static objects
  // are destroyed. `home` and `owner` are new for each test.
  static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_init;
  temp_home_t home;
  owner_t owner;
};

TEST_F(malformed_files, each_returns_with_its_message_and_bounded_memory) {
  ASSERT_TRUE(record_files_folder().createDirectory());
  int64_t const gb = int64_t{1} << 30;
  // The row "AIFF without SSND" keeps its first 12 + 26 bytes: the FORM header, then COMM with 8
  // bytes of header and 18 of fields.
  std::string aiff_sr(aiff(1, 100, 16, "", 200));
  // Limits are tested from both sides where a row can sit on them: 7999 Hz is refused and 8000
  // plays, 384000 plays and 384001 is refused. A row that needs a hole also has to give its
  // extension, because the fields are filled in order.
  std::vector<case_t> const cases = {
      {"a good file", pcm(2, 48000), "", 2, 20},
      {"65 channels", pcm(65, 100), "too many channels (65, at most 64)", 0, 0},
      {"2881 channels", pcm(2881, 8), "too many channels (2881, at most 64)", 0, 0},
      {"1921 channels of 24 bits", riff(fmt_chunk(1, 1921, 48000, 24) + chunk("data", std::string(1921 * 3 * 4, '\0'))),
       "too many channels (1921, at most 64)", 0, 0},
      {"32767 channels", pcm(32767, 2), "too many channels (32767, at most 64)", 0, 0},
      {"0 channels", riff(fmt_chunk(1, 0, 48000, 16) + chunk("data", std::string(96, '\0'))), "no channels", 0, 0},
      {"no frames", pcm(1, 0), "no audio", 0, 0},
      {"2 MHz", pcm(1, 100, 2000000), "sample rate 2000000 Hz outside 8000 to 384000 Hz", 0, 0},
      {"2e9 Hz", pcm(1, 100, 2000000000), "sample rate 2000000000 Hz outside 8000 to 384000 Hz", 0, 0},
      {"1 Hz", pcm(1, 100, 1), "sample rate 1 Hz outside 8000 to 384000 Hz", 0, 0},
      {"7999 Hz", pcm(1, 100, 7999), "sample rate 7999 Hz outside 8000 to 384000 Hz", 0, 0},
      {"384001 Hz", pcm(1, 100, 384001), "sample rate 384001 Hz outside 8000 to 384000 Hz", 0, 0},
      {"8000 Hz", pcm(1, 8000, 8000), "", 1, 20},
      {"384000 Hz", pcm(1, 384000, 384000), "", 1, 20},
      {"7-bit PCM", depth(1, 7, 48000), "7-bit samples, not 8, 16, 24 or 32", 0, 0},
      {"12-bit PCM", depth(1, 12, 48000), "12-bit samples, not 8, 16, 24 or 32", 0, 0},
      {"8-bit PCM", depth(1, 8, 48000), "", 1, 20},
      {"64-bit float", depth(3, 64, 4800), "64-bit float samples, not 32-bit", 0, 0},
      {"16-bit float", depth(3, 16, 4800), "16-bit float samples, not 32-bit", 0, 0},
      {"A-law", depth(6, 8, 4800), "samples neither PCM nor float (format 0x0006)", 0, 0},
      {"extensible PCM", extensible(1), "", 1, 2},
      {"extensible of an unknown kind", extensible(9), "samples neither PCM nor float", 0, 0},
      {"RF64 claiming 2^62 bytes", rf64_claiming(uint64_t{1} << 62, 48000), "", 1, 20},
      {"data chunk larger than the file", riff(fmt_chunk(1, 1, 48000, 16) + "data" +
                                               std::string("\x00\x00\xA0\x00", 4) + std::string(96000, '\x10')),
       "", 1, 20},
      {"data of 0xFFFFFFFF bytes in 192 KB", riff(fmt_chunk(1, 2, 48000, 16) + "data" +
                                                  std::string("\xFF\xFF\xFF\xFF", 4) + std::string(192000, '\x10')),
       "", 2, 20},
      {"two data chunks", riff(fmt_chunk(1, 1, 48000, 16) + chunk("data", std::string(96, '\0')) +
                               chunk("data", std::string(96, '\0'))),
       "more than one data chunk", 0, 0},
      {"the data before the fmt", riff(chunk("data", std::string(96, '\0')) + fmt_chunk(1, 1, 48000, 16)),
       "the data chunk before the fmt chunk", 0, 0},
      {"a fmt chunk of 8 bytes", riff(chunk("fmt ", std::string(8, '\1')) + chunk("data", std::string(96, '\0'))),
       "a fmt chunk of 8 bytes, shorter than its fields", 0, 0},
      {"2 million empty LIST chunks", many_empty_lists(2000000), "too many chunks", 0, 0},
      {"LIST adtl of 5000 notes", adtl_of(5000), "too many chunks", 0, 0},
      {"a labl of 0 bytes before 1 GB", zero_labls(1), "a labl sub-chunk of 0 bytes, shorter than its identifier", 0,
       0, ".wav", gb},
      {"4000 labl of 0 bytes before 64 MB", zero_labls(4000),
       "a labl sub-chunk of 0 bytes, shorter than its identifier", 0, 0, ".wav", 64 << 20},
      {"a note of 3 bytes", adtl(text_sub("note", 3, "abc") + std::string(1, '\0')),
       "a note sub-chunk of 3 bytes, shorter than its identifier", 0, 0},
      {"an ltxt of 19 bytes", adtl(text_sub("ltxt", 19, std::string(19, 'x')) + std::string(1, '\0')),
       "an ltxt sub-chunk of 19 bytes, shorter than its fields", 0, 0},
      {"a labl past its LIST", adtl(text_sub("labl", 4000, "abcd")),
       "a labl sub-chunk runs past the end of its LIST chunk", 0, 0},
      {"an adtl ending inside a header", adtl(std::string("labl", 4)),
       "a LIST chunk ends inside a sub-chunk header", 0, 0},
      {"good labels", adtl(text_sub("labl", 8, std::string("\1\0\0\0abc\0", 8)) +
                           text_sub("ltxt", 20, std::string(20, '\0'))),
       "", 1, 2},
      {"bext claiming 4 GB", riff(fmt_chunk(1, 1, 48000, 16) + "bext" + std::string("\xF0\xFF\xFF\xFF", 4) +
                                  std::string(64, 'b')),
       "a bext chunk runs past the end of the file", 0, 0},
      {"iXML of 2 MB", riff(fmt_chunk(1, 1, 48000, 16) + chunk("iXML", std::string(2 << 20, 'x')) +
                            chunk("data", std::string(96, '\0'))),
       "too much metadata", 0, 0},
      {"iXML nested 100000 deep", nested_xml(100000), "an XML chunk nested deeper than 64 levels", 0, 0},
      {"iXML nested 10 deep", nested_xml(10), "", 1, 2},
      {"iXML cut inside a character", riff(fmt_chunk(1, 1, 48000, 16) + chunk("iXML", "<a><b>x</b\xC2\xC8/a>") +
                                           chunk("data", std::string(9600, '\0'))),
       "an XML chunk that is not UTF-8 text", 0, 0},
      {"iXML ending in a first byte", riff(fmt_chunk(1, 1, 48000, 16) + chunk("iXML", "<a>x</a>\xF0") +
                                           chunk("data", std::string(9600, '\0'))),
       "an XML chunk that is not UTF-8 text", 0, 0},
      {"iXML with an entity that names itself",
       riff(fmt_chunk(1, 1, 48000, 16) + chunk("iXML", "<!DOCTYPE a [<!ENTITY e $&e;\">]><a>&e;</a>") +
            chunk("data", std::string(9600, '\0'))),
       "an XML chunk with a document type", 0, 0},
      {"iXML of UTF-8 text", riff(fmt_chunk(1, 1, 48000, 16) + chunk("iXML", "<a>gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xB5</a>") +
                                  chunk("data", std::string(9600, '\0'))),
       "", 1, 2},
      {"AIFF claiming 2 GB", aiff_claiming_more(), "", 1, 0, ".aiff"},
      {"AIFC sowt", aifc("sowt", 16), "", 2, 0, ".aiff"},
      {"AIFC fl32", aifc("fl32", 32), "", 2, 0, ".aiff"},
      {"AIFC of an unknown compression", aifc("ACE2", 16), "compression ACE2, not read", 0, 0, ".aiff"},
      {"AIFF cate of 2 bytes before 1 GB", aiff(1, 4800, 16, "cate" + be32(2) + std::string(2, '\0'), 9600),
       "a cate chunk of 2 bytes, shorter than its header", 0, 0, ".aiff", gb},
      {"AIFF cate ending inside a tag", aiff(1, 4800, 16, "cate" + be32(5) + std::string("\0\0\0\0A\0", 6), 9600),
       "a cate chunk ending inside a tag", 0, 0, ".aiff"},
      {"AIFF cate of two tags", aiff(1, 4800, 16, "cate" + be32(104) + std::string(4, '\0') + "Abc" + std::string(47, '\0') + "Def" + std::string(47, '\0'), 9600),
       "", 1, 2, ".aiff"},
      {"AIFF of 7 bits", aiff(1, 100, 7, "", 100), "7-bit samples, not 8, 16, 24 or 32", 0, 0, ".aiff"},
      {"AIFF of 2881 channels", aiff(2881, 1, 16, "", 5762), "too many channels (2881, at most 64)", 0, 0, ".aiff"},
      {"AIFF without SSND", aiff_sr.substr(0, 12 + 26), "no audio", 0, 0, ".aiff"},
      {"AIFF MARK of 65535 markers in 2 bytes", aiff(1, 4800, 16, "MARK" + be32(2) + be16(65535), 9600),
       "the entries of a MARK chunk run past its end", 0, 0, ".aiff"},
      {"AIFF COMT of notes past its end", aiff(1, 4800, 16, "COMT" + be32(10) + be16(1) + be32(0) + be16(0) + be16(60000), 9600),
       "the entries of a COMT chunk run past its end", 0, 0, ".aiff"},
      {"truncated header", std::string("RIFF\x24\x00\x00\x00WAV", 11), "not an audio file that the player reads", 0, 0},
      {"a text named .wav", "this is not audio at all, only words", "not an audio file that the player reads", 0, 0},
  };
  // Read once the table is built, so the crafted bytes it holds are already in the peak and only
  // what the loop adds is measured.
  long const hwm_before = status_kb("VmHWM:");
  for (case_t const& c : cases) {
    SCOPED_TRACE(c.what);
    // The row's name is also its file name and part of the expected message, so it has to be
    // unique and free of slashes.
    juce::String const name = juce::String(c.what) + c.extension;
    ASSERT_TRUE(write_file(record_files_folder().getChildFile(name).getFullPathName().toStdString(), c.bytes, c.hole));
    log_capture_t log;
    watchdog_t dog(c.what, 60);
    // Declared after the log and the watchdog and so destroyed before them: a player that hangs
    // while it shuts down is caught too.
    audio_player_t player(&owner);
    player.prepare(480, 48000.0);
    juce::String const refusal = player.load_file(name);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(refusal.isEmpty()) << refusal;
    } else {
      // The comparison is with the whole message, so a row's refusal has to match up to its last
      // character.
      EXPECT_EQ(refusal, "cannot play " + name + ": " + c.refusal);
      EXPECT_EQ(log.count(("cannot play " + name).toStdString()), 1);
    }
    EXPECT_EQ(player.loaded_file_channels(), c.channels);
    while (player.thumbnail_computing()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(player.thumbnail_points().size(), c.max_points);
    player.set_play_state(true);
    // After a refusal nothing is loaded, and asking for playback must not start it.
    EXPECT_EQ(player.is_playing(), c.channels > 0);
  }
  // The read-ahead of 64 channels is 8 MB; the 2880-channel file once took 379 MB.
  EXPECT_LT(status_kb("VmHWM:") - hwm_before, 200 * 1024);
}

TEST_F(malformed_files, a_fifo_is_refused_without_opening_it) {
  ASSERT_TRUE(record_files_folder().createDirectory());
  juce::File const fifo = record_files_folder().getChildFile("pipe.wav");
  // A plain open of a FIFO for reading blocks until a writer comes, and none does here, so a
  // player that opened it would hang until the watchdog ends the program.
  ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
  watchdog_t dog("a FIFO", 60);
  audio_player_t player(&owner);
  EXPECT_EQ(player.load_file("pipe.wav"), "cannot play pipe.wav: not a regular file");
  EXPECT_EQ(player.loaded_file_channels(), 0);
}

// Played into the external output, NaN and infinity leave as 0, and one line counts them when the
// playback ends.
TEST_F(malformed_files, non_finite_samples_play_as_zero_and_are_logged_once) {
  ASSERT_TRUE(record_files_folder().createDirectory());
  std::string const bytes = float_with_non_finite(9600);
  {
    // The inner scope closes the stream, so the bytes are in the file before the player reads it.
    std::ofstream out(record_files_folder().getChildFile("nan.wav").getFullPathName().toStdString(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  log_capture_t log;
  watchdog_t dog("non-finite", 60);
  uint64_t bad = 0, good = 0;
  {
    audio_player_t player(&owner);
    player.prepare(480, 48000.0);
    ASSERT_TRUE(player.load_file("nan.wav").isEmpty());
    player.set_play_state(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the read-ahead fills
    std::vector<float> out(480), spare;
    float* channels[] = {out.data()};
    for (int b = 0; b < 40 && player.is_playing(); ++b) {
      player.play_block(channels, 1, 480, spare);
      // Counts each sample of each block. The file's 9600 frames fill 20 blocks of 480, and a NaN
      // replaced by 0 counts as good, which is why more than 9000 good samples are expected below.
      for (float s : out) (std::isfinite(s) ? good : bad) += 1;
    }
    EXPECT_FALSE(player.is_playing());  // 0.2 s of file in 0.4 s of blocks
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);  // the end's change message
    EXPECT_EQ(log.count("non-finite samples played as 0"), 1);
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_GT(good, 9000u);
  // Checked again with the player gone: its destruction must not log the count a second time.
  EXPECT_EQ(log.count("non-finite samples played as 0"), 1);
}

}  // namespace
