/*
 * Walks the chunks of a WAV header held in memory, finds where the samples start, and rewrites the
 * lengths to the whole frames the file really has. The walk only reads; bytes change after the
 * "data" chunk has been accepted, so a refused header stays untouched. The caller then writes the
 * header back and cuts the file to `file_length`.
 */
#include "plug-in/media/wav_fit.h"

#include <cstring>

namespace {

// Assembled byte by byte, so neither the alignment of `p` nor the machine's byte order matters.
uint32_t get_u32(uint8_t const* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t get_u64(uint8_t const* p) { return static_cast<uint64_t>(get_u32(p)) | static_cast<uint64_t>(get_u32(p + 4)) << 32; }

// Stores `v` and tells whether a byte changed.
bool put_u32(uint8_t* p, uint32_t v) {
  uint8_t const b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  bool const changed = std::memcmp(p, b, 4) != 0;
  std::memcpy(p, b, 4);
  return changed;
}

bool put_u64(uint8_t* p, uint64_t v) {
  bool const low = put_u32(p, static_cast<uint32_t>(v));
  bool const high = put_u32(p + 4, static_cast<uint32_t>(v >> 32));
  // Both halves are stored before the test; calling them inside the `||` would skip the high half
  // whenever the low one changed.
  return low || high;
}

bool is(uint8_t const* p, char const (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

// A header is a few chunks long; a file that needs more before its data is not one of ours.
constexpr int max_chunks = 32;

}  // namespace

wav_fit_t wav_fit(uint8_t* header, size_t n, uint64_t file_size) {
  wav_fit_t fit;
  if (header == nullptr || n < 12 || file_size < n) return fit;
  bool const rf64 = is(header, "RF64");
  if ((!rf64 && !is(header, "RIFF")) || !is(header + 8, "WAVE")) return fit;

  uint64_t pos = 12;
  uint64_t ds64 = 0;  // offset of the ds64 payload, 0 when absent
  // The bound also keeps `data_offset` within `n`, so the length fields rewritten below lie inside
  // the buffer.
  for (int i = 0; i < max_chunks && pos + 8 <= n; ++i) {
    uint8_t* chunk = header + pos;
    uint64_t const size = get_u32(chunk + 4);
    uint64_t const body = pos + 8;
    if (is(chunk, "ds64")) {
      if (size < 24 || body + 24 > n) return fit;
      ds64 = body;
    } else if (is(chunk, "fmt ")) {
      if (size < 16 || body + 16 > n) return fit;
      fit.block_align = header[body + 12] | static_cast<uint32_t>(header[body + 13]) << 8;
    } else if (is(chunk, "data")) {
      // "fmt " must come first: a zero `block_align` would divide by zero below.
      if (fit.block_align == 0 || (rf64 && ds64 == 0) || body > file_size) return fit;
      fit.data_offset = body;
      fit.claimed_bytes = rf64 ? get_u64(header + ds64 + 8) : size;
      break;
    }
    // Chunks are padded to even length: a 5-byte payload moves `pos` by 8 + 5 + 1 = 14.
    pos = body + size + (size & 1);
  }
  if (fit.data_offset == 0) return fit;
  fit.readable = true;

  uint64_t const present = file_size - fit.data_offset;
  uint64_t whole = present - present % fit.block_align;
  // A RIFF header counts in 32 bits: what lies beyond its reach is not the recording's.
  uint64_t const riff_limit = 0xFFFFFFFFull - (fit.data_offset - 8) - 1;
  // With data at 44 the limit is 4294967258, one byte being kept for padding; 6-byte frames bring
  // it down to 4294967256.
  if (!rf64 && whole > riff_limit) whole = riff_limit - riff_limit % fit.block_align;
  // 3-byte frames at offset 44 in a 1001-byte file: 957 bytes are present, but the pad would need
  // byte 1002, so 954 are kept and the file ends at 998. An odd total means an odd frame size, so
  // dropping one frame makes it even.
  if ((whole & 1) != 0 && fit.data_offset + whole + 1 > file_size) whole -= fit.block_align;
  fit.data_bytes = whole;
  fit.file_length = fit.data_offset + whole + (whole & 1);

  bool changed = fit.file_length != file_size;
  if (rf64) {
    changed |= put_u64(header + ds64, fit.file_length - 8);
    changed |= put_u64(header + ds64 + 8, whole);
  } else {
    changed |= put_u32(header + 4, static_cast<uint32_t>(fit.file_length - 8));
    // The four bytes before the samples are the data chunk's own length field.
    changed |= put_u32(header + fit.data_offset - 4, static_cast<uint32_t>(whole));
  }
  fit.changed = changed;
  return fit;
}
