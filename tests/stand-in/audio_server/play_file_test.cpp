// The file that tarnel-audio-app plays: checked before a sample is read, then read in pieces as the
// playback reaches them, never whole; and the application refusing a file with its reason.

#include "stand-in/audio_server/play_file.h"
#include "tests/crafted_audio.h"
#include "tests/run_child.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace crafted;

// A fresh temporary folder for one test, removed with its contents when the test leaves its scope,
// also after a failed ASSERT.
struct folder_t {
  std::filesystem::path root;
  folder_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnel-play-XXXXXX").string();
    // mkdtemp writes the final name into `pattern` itself, so `root` can be set only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
  }
  ~folder_t() {
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string path(char const* name) const { return (root / name).string(); }
};

// The bytes this process has read from files and sockets so far.
long long bytes_read() {
  // The kernel's rchar counts the bytes that read calls returned, including those served from the
  // page cache, so the figure does not depend on what is cached.
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

std::string labl_0() {
  // A sub-chunk header with a size field of 0 and no body, so even the 4-byte identifier that a
  // labl starts with does not fit.
  std::string s("labl", 4);
  put32(s, 0);
  return s;
}

TEST(play_file, refuses_what_it_cannot_play_with_the_reason) {
  folder_t dir;
  struct case_t {
    char const* what;
    std::string bytes;
    char const* reason;
  } const cases[] = {
      {"16-bit PCM", pcm(2, 100), "not a 2-channel float WAV file"},
      {"mono float", depth(3, 32, 100), "not a 2-channel float WAV file"},
      {"AIFF", aiff(2, 100, 16, "", 400), "not a 2-channel float WAV file"},
      {"2881 channels", pcm(2881, 8), "too many channels (2881, at most 64)"},
      {"a labl of 0 bytes", adtl(labl_0()), "a labl sub-chunk of 0 bytes, shorter than its identifier"},
      {"1 Hz", pcm(1, 100, 1), "sample rate 1 Hz outside 8000 to 384000 Hz"},
      {"no frames", float_stereo(0), "no audio"},
      {"text", "not audio at all", "not a 2-channel float WAV file"},
  };
  for (case_t const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file(dir.path("f.wav"), c.bytes));
    play_file_t file;
    EXPECT_EQ(file.open(dir.path("f.wav")), c.reason);
  }
  // The FIFO has no writer, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo(dir.path("fifo.wav").c_str(), 0600), 0);
  play_file_t fifo;
  EXPECT_EQ(fifo.open(dir.path("fifo.wav")), "not a regular file");
}

TEST(play_file, plays_every_frame_in_order_then_ends_or_loops) {
  folder_t dir;
  // More than two pieces, the last one short.
  uint32_t const frames = static_cast<uint32_t>(play_file_t::piece_frames * 2 + 100);
  ASSERT_TRUE(write_file(dir.path("f.wav"), float_stereo(frames)));
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop" : "once");
    play_file_t file;
    ASSERT_EQ(file.open(dir.path("f.wav")), "");
    // The start values lie outside the 0 to 0.999 that the file holds, so a call that returns true
    // without storing a sample counts as wrong.
    float l = -1, r = -1;
    uint32_t wrong = 0;
    for (uint32_t f = 0; f < frames; ++f) {
      ASSERT_TRUE(file.next(l, r, loop)) << f;
      // Sample n of the interleaved data is (n % 1000) / 1000. Frame 600 therefore has 0.2 on the
      // left (1200) and 0.201 on the right (1201). Mismatches are counted and checked once after
      // the loop, so a shifted read gives one failure, not thousands.
      wrong += l != static_cast<float>((2 * f) % 1000) / 1000.0f || r != static_cast<float>((2 * f + 1) % 1000) / 1000.0f;
    }
    EXPECT_EQ(wrong, 0u);
    // One call past the last frame returns false when playing once. When looping it returns true
    // and delivers frame 0 again, which is 0 and 0.001.
    EXPECT_EQ(file.next(l, r, loop), loop);
    if (loop) {
      EXPECT_EQ(l, 0.0f);
      EXPECT_EQ(r, 0.001f);
    }
  }
}

// A header that claims 1 GB of samples over a sparse file: playing its start reads one piece.
TEST(play_file, a_large_file_is_read_a_piece_at_a_time) {
  folder_t dir;
  int64_t const gb = int64_t{1} << 30;
  ASSERT_TRUE(write_file(dir.path("big.wav"), float_stereo(0, static_cast<uint32_t>(gb)), gb));
  // Taken before the open, so what the header checks read counts against the bound as well.
  long long const before = bytes_read();
  play_file_t file;
  ASSERT_EQ(file.open(dir.path("big.wav")), "");
  float l, r;
  for (int f = 0; f < 1000; ++f) ASSERT_TRUE(file.next(l, r, false));
  // The 1000 frames are 8000 bytes of stereo float. The 1 MiB bound leaves room for a whole piece
  // but is far below the 1 GB claimed.
  EXPECT_LT(bytes_read() - before, 1 << 20);
}

TEST(play_file, the_application_refuses_a_file_before_it_connects) {
  folder_t dir;
  ASSERT_TRUE(write_file(dir.path("bad.wav"), adtl(labl_0()), int64_t{1} << 30));
  child_run_t const r = run_child({TARNEL_AUDIO_APP, "--apps", "tarnel-play-file-test-none", "--play", dir.path("bad.wav")});
  EXPECT_EQ(r.status, 1);
  // The whole error output is compared, so a further message, such as one about a failed
  // connection, would fail the test.
  EXPECT_EQ(r.err, "tarnel-audio-app: cannot play " + dir.path("bad.wav") +
                       ": a labl sub-chunk of 0 bytes, shorter than its identifier\n");
}

}  // namespace
