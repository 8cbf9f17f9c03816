// tarnel-host --file through the player's checks: files that once read without end, filled memory
// or ran at a rate the host refuses are refused with one line naming the reason, before the plug-in
// loads and without reading the file's samples.

#include "tests/crafted_audio.h"
#include "tests/run_child.h"
#include "tests/temp_home.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace crafted;

TEST(host_file, refused_files_end_the_run_with_their_reason) {
  temp_home_t home;
  int64_t const gb = int64_t{1} << 30;
  // A valid header whose data chunk fills a 3 GB sparse file: 2^31 frames once allocated whole.
  std::string big = fmt_chunk(1, 2, 48000, 16) + "data";
  put32(big, 0xC0000000u);
  big = riff(big, 0xC0000024u);
  std::string labl = std::string("labl", 4);
  put32(labl, 0);
  struct case_t {
    char const* what;
    std::string bytes;
    int64_t hole;
    char const* reason;
  } const cases[] = {
      {"2881 channels", pcm(2881, 8), 0, "too many channels (2881, at most 64)"},
      {"1921 channels of 24 bits", riff(fmt_chunk(1, 1921, 48000, 24) + chunk("data", std::string(1921 * 3 * 8, '\0'))), 0,
       "too many channels (1921, at most 64)"},
      {"1 Hz", pcm(1, 100, 1), 0, "sample rate 1 Hz outside 8000 to 384000 Hz"},
      {"2e9 Hz", pcm(1, 100, 2000000000), 0, "sample rate 2000000000 Hz outside 8000 to 384000 Hz"},
      {"7999 Hz", pcm(1, 100, 7999), 0, "sample rate 7999 Hz outside 8000 to 384000 Hz"},
      {"384001 Hz", pcm(1, 100, 384001), 0, "sample rate 384001 Hz outside 8000 to 384000 Hz"},
      {"7-bit PCM", depth(1, 7, 4800), 0, "7-bit samples, not 8, 16, 24 or 32"},
      {"a labl of 0 bytes before 1 GB", adtl(labl), gb, "a labl sub-chunk of 0 bytes, shorter than its identifier"},
      {"a valid 3 GB file", big, 3 * gb, "longer than 3600 s"},
      {"text", "not audio", 0, "not an audio file that the player reads"},
  };
  for (case_t const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const path = (home.root / "in.wav").string();
    ASSERT_TRUE(write_file(path, c.bytes, c.hole));
    child_run_t const r = run_child({TARNEL_HOST, "--file", path, "--out", (home.root / "out.wav").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tarnel-host: cannot read " + path + ": " + c.reason + "\n");
    // Nothing of the files' gigabytes was held: the host's own start-up is a few tens of MB.
    EXPECT_LT(r.max_rss_kb, 300 * 1024);
  }
}

}  // namespace
