// The header-and-chunk check on its own, also under the sanitizers: the figures it finds in files
// of each kind the readers convert (the player refuses a reader whose figures differ), and every
// truncation of those files either refused or holding its frames within the bytes that are there.

#include "plug-in/media/audio_file_scan.h"
#include "tests/crafted_audio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace crafted;
using audio_file_check::container_e;

class memory_source_t : public audio_file_check::source_it {
 public:
  explicit memory_source_t(std::string const& b) : bytes(b) {}
  int64_t size() override { return static_cast<int64_t>(bytes.size()); }
  bool read(int64_t pos, void* out, size_t n) override {
    if (pos < 0 || pos + static_cast<int64_t>(n) > size()) return false;
    std::memcpy(out, bytes.data() + pos, n);
    return true;
  }

 private:
  std::string const& bytes;
};

std::string rf64(uint32_t frames) {
  std::string ds64;
  // The RIFF size counts from the form type on: the readers walk no chunk beyond it.
  put64(ds64, 4 + (8 + 28) + (8 + 16) + 8 + frames * 2u), put64(ds64, frames * 2u), put64(ds64, frames), put32(ds64, 0);
  std::string s = "RF64";
  put32(s, 0xFFFFFFFF);
  return s + "WAVE" + chunk("ds64", ds64) + fmt_chunk(1, 1, 48000, 16) + "data" + std::string("\xFF\xFF\xFF\xFF", 4) +
         std::string(frames * 2u, '\1');
}

struct kind_t {
  char const* what;
  std::string bytes;
  container_e container;
  unsigned channels, bits;
  bool floating, little_endian;
  uint32_t rate;
  int64_t frames;
};

std::vector<kind_t> kinds() {
  return {
      {"16-bit stereo", pcm(2, 480), container_e::wav, 2, 16, false, true, 48000, 480},
      {"8-bit", depth(1, 8, 480), container_e::wav, 1, 8, false, true, 48000, 480},
      {"24-bit", depth(1, 24, 480), container_e::wav, 1, 24, false, true, 48000, 480},
      {"32-bit", depth(1, 32, 480), container_e::wav, 1, 32, false, true, 48000, 480},
      {"float", float_stereo(480), container_e::wav, 2, 32, true, true, 48000, 480},
      {"RF64", rf64(480), container_e::wav, 1, 16, false, true, 48000, 480},
      {"AIFF", aiff(1, 480, 16, "", 960), container_e::aiff, 1, 16, false, false, 48000, 480},
      {"AIFC sowt", aifc("sowt", 16), container_e::aiff, 2, 16, false, true, 48000, 100},
      {"AIFC fl32", aifc("fl32", 32), container_e::aiff, 2, 32, true, false, 48000, 100},
      {"AIFC NONE 24-bit", aifc("NONE", 24), container_e::aiff, 2, 24, false, false, 48000, 100},
  };
}

TEST(audio_file_scan, finds_the_figures_that_the_readers_read) {
  for (kind_t const& k : kinds()) {
    SCOPED_TRACE(k.what);
    memory_source_t source(k.bytes);
    audio_file_check::layout_t l;
    ASSERT_EQ(audio_file_check::scan(source, l), "");
    EXPECT_EQ(l.container, k.container);
    EXPECT_EQ(l.channels, k.channels);
    EXPECT_EQ(l.bits, k.bits);
    EXPECT_EQ(l.floating, k.floating);
    EXPECT_EQ(l.little_endian, k.little_endian);
    EXPECT_EQ(l.rate, k.rate);
    EXPECT_EQ(l.frames, k.frames);
  }
}

TEST(audio_file_scan, every_truncation_is_refused_or_holds_its_frames) {
  for (kind_t const& k : kinds()) {
    SCOPED_TRACE(k.what);
    for (size_t n = 0; n < k.bytes.size(); ++n) {
      std::string const cut = k.bytes.substr(0, n);
      memory_source_t source(cut);
      audio_file_check::layout_t l;
      if (!audio_file_check::scan(source, l).empty() || l.container == container_e::other) continue;
      ASSERT_GT(l.frames, 0) << n;
      ASSERT_LE(l.data_start + l.frames * l.frame_bytes(), static_cast<int64_t>(n)) << n;
    }
  }
}

}  // namespace
