// Fitting a WAV header to the frames its file holds: headers as JUCE's WAV writer lays them out
// (RIFF with a JUNK chunk, or RF64 with ds64), with the data the disk took, more or less than claimed.

#include "plug-in/media/wav_fit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Stores the low 32 bits of `v`, lowest byte first. Higher bits drop out, so put64 can pass the
// whole value for its lower half.
void put32(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  put32(b, at, v);
  put32(b, at + 4, v >> 32);
}
uint64_t get32(std::vector<uint8_t> const& b, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint64_t>(b[at + static_cast<size_t>(i)]) << (8 * i);
  return v;
}
// The shift binds tighter than the `|`, and get32 returns 64 bits, so the upper half is not lost.
uint64_t get64(std::vector<uint8_t> const& b, size_t at) { return get32(b, at) | get32(b, at + 4) << 32; }
void id(std::vector<uint8_t>& b, size_t at, char const* four) { std::memcpy(&b[at], four, 4); }

// The 104-byte header: RIFF/RF64, WAVE, JUNK/ds64 (28), fmt (40, extensible), data.
constexpr size_t data_at = 104;
// Of the fmt body only the block align is filled in, so a fit has to take its frame size from
// there. `claimed` leaves out the pad byte while the RIFF size counts it: 9 claimed bytes give 96
// + 9 + 1 = 106.
std::vector<uint8_t> header(bool rf64, uint16_t block_align, uint64_t claimed) {
  std::vector<uint8_t> b(data_at, 0);
  id(b, 0, rf64 ? "RF64" : "RIFF");
  put32(b, 4, rf64 ? 0xFFFFFFFFu : data_at - 8 + claimed + (claimed & 1));
  id(b, 8, "WAVE");
  id(b, 12, rf64 ? "ds64" : "JUNK");
  put32(b, 16, 28);
  // RF64 keeps its real lengths here as 64-bit values; its 32-bit fields hold 0xFFFFFFFF instead.
  if (rf64) {
    put64(b, 20, data_at - 8 + claimed + (claimed & 1));
    put64(b, 28, claimed);
  }
  id(b, 48, "fmt ");
  put32(b, 52, 40);
  b[56 + 12] = static_cast<uint8_t>(block_align);
  b[56 + 13] = static_cast<uint8_t>(block_align >> 8);
  id(b, 96, "data");
  put32(b, 100, rf64 ? 0xFFFFFFFFu : claimed);
  return b;
}

TEST(wav_fit, lengths_follow_the_whole_frames_present) {
  struct row_t {
    char const* what;
    bool rf64;
    uint16_t block_align;
    uint64_t claimed, present;  // data bytes the header claims, bytes after the header on disk
    uint64_t data, length;      // expected
    // Also true when the claimed length stands but the file runs on: 604 bytes present still give
    // 600 of data, yet the file should end at 704.
    bool changed;
  };
  // Only whole frames count, and odd data needs a pad byte on disk too. With 3-byte frames, 9
  // bytes present leave no room for the pad, so one frame goes: 6 data bytes, length 110. With 11
  // present the tenth byte serves as the pad: 9 data bytes, length 104 + 9 + 1 = 114.
  const row_t rows[] = {
      {"complete stereo", false, 6, 600, 600, 600, 704, false},
      {"odd mono data with its pad byte", false, 3, 9, 10, 9, 114, false},
      {"buffered frames never reached the disk", false, 6, 6000, 3000, 3000, 3104, true},
      {"a frame cut in the middle", false, 6, 600, 604, 600, 704, true},
      {"more frames on disk than the header counted", false, 6, 600, 1200, 1200, 1304, true},
      {"odd data without room for the pad byte", false, 3, 30, 9, 6, 110, true},
      {"odd data, the pad inside a cut frame", false, 3, 30, 11, 9, 114, true},
      {"nothing after the header", false, 6, 600, 0, 0, 104, true},
      {"RF64 complete", true, 6, 1200, 1200, 1200, 1304, false},
      {"RF64 claiming 8 GiB", true, 6, uint64_t{1} << 33, 1203, 1200, 1304, true},
  };
  for (row_t const& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> b = header(r.rf64, r.block_align, r.claimed);
    // The fit rewrites `b` in place, so `claimed_bytes` is the only trace of the old claim
    // afterwards.
    const wav_fit_t fit = wav_fit(b.data(), b.size(), data_at + r.present);
    ASSERT_TRUE(fit.readable);
    EXPECT_EQ(fit.changed, r.changed);
    EXPECT_EQ(fit.data_offset, data_at);
    EXPECT_EQ(fit.claimed_bytes, r.claimed);
    EXPECT_EQ(fit.data_bytes, r.data);
    EXPECT_EQ(fit.file_length, r.length);
    // The header now tells the fitted lengths: a fitted header is a complete one.
    if (r.rf64) {
      EXPECT_EQ(get64(b, 20), r.length - 8);
      EXPECT_EQ(get64(b, 28), r.data);
      EXPECT_EQ(get32(b, 100), 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(get32(b, 4), r.length - 8);
      EXPECT_EQ(get32(b, 100), r.data);
    }
    // Comparing with a freshly built header also proves that no byte outside the length fields was
    // touched.
    EXPECT_EQ(b, header(r.rf64, r.block_align, r.data));
    EXPECT_FALSE(wav_fit(b.data(), b.size(), r.length).changed);
  }
}

TEST(wav_fit, headers_it_cannot_read_are_left_alone) {
  struct row_t {
    char const* what;
    void (*spoil)(std::vector<uint8_t>&);
    size_t keep;  // bytes handed over
  };
  // Clearing b[68] is enough for a block align of 0, as 6 has no high byte. The 100-byte cut keeps
  // the "data" id at 96 but loses the size that follows it.
  const row_t rows[] = {
      {"not RIFF", [](std::vector<uint8_t>& b) { id(b, 0, "RIFX"); }, data_at},
      {"not WAVE", [](std::vector<uint8_t>& b) { id(b, 8, "AVI "); }, data_at},
      {"no fmt before data", [](std::vector<uint8_t>& b) { id(b, 48, "fmtx"); }, data_at},
      {"block align 0", [](std::vector<uint8_t>& b) { b[68] = 0; }, data_at},
      {"RF64 without ds64", [](std::vector<uint8_t>& b) { id(b, 0, "RF64"); }, data_at},
      {"cut before the data chunk", [](std::vector<uint8_t>&) {}, 100},
      {"a chunk running past the bytes given", [](std::vector<uint8_t>& b) { put32(b, 16, 0x7FFFFFF0u); }, data_at},
      {"only the RIFF word", [](std::vector<uint8_t>&) {}, 4},
  };
  for (row_t const& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> b = header(false, 6, 600);
    r.spoil(b);
    // Exactly the bytes handed over: the sanitizers see any read beyond them.
    std::vector<uint8_t> given(b.begin(), b.begin() + static_cast<long>(r.keep));
    const std::vector<uint8_t> before = given;
    // The file length stays a plausible 704 in each row, so the refusal has to come from the
    // header bytes.
    EXPECT_FALSE(wav_fit(given.data(), given.size(), data_at + 600).readable);
    EXPECT_EQ(given, before);
  }
}

}  // namespace
