#pragma once
// Making a WAV file's lengths tell the truth about the audio it holds. A recording whose disk filled
// up has a header that counts frames the disk never took (they sat in a stream buffer), or frames
// cut in the middle; fitting rewrites the lengths to the whole frames present and says how long the
// file must be, so that what reached the disk stays playable.
//
// Conventions: offsets and lengths are bytes from the start of the file; `header` holds the file's
// first bytes, little-endian as WAV stores them. The data chunk must be the file's last chunk (the
// recorder writes none after it). Plain C++, no allocation; the caller reads and writes the file.

#include <cstddef>
#include <cstdint>

struct wav_fit_t {
  bool readable = false;       // "RIFF"/"RF64" "WAVE" with a "fmt " chunk, then the "data" chunk, in the bytes given
  bool changed = false;        // header bytes were rewritten, or the file's length must change
  uint64_t data_offset = 0;    // the first byte of the samples; header[0 .. data_offset) is what to write back
  uint64_t claimed_bytes = 0;  // the data length the header gave before fitting
  uint64_t data_bytes = 0;     // the whole frames present, in bytes: the data length now in the header
  uint64_t file_length = 0;    // the data's end plus the pad byte an odd length needs
  uint32_t block_align = 0;    // bytes per frame
};

// Rewrites the RIFF (or ds64) and data lengths inside `header` (n bytes; only those are read) for a
// file of `file_size` bytes. The pad byte after odd data is placed inside the file's present bytes:
// when there is no room for it one frame less is kept, so the file never has to grow. A header it
// cannot read is left as it was (readable false).
wav_fit_t wav_fit(uint8_t* header, size_t n, uint64_t file_size);
