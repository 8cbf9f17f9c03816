#pragma once
// The check of an audio file from outside before any reader parses it: the header of a RIFF or
// RF64 "WAVE" or an IFF "AIFF"/"AIFC" file and every chunk and sub-chunk of it, read a few bytes at
// a time through a positioned source, without JUCE (the test server's application uses it too).
// JUCE's WAV and AIFF readers trust what they read: a frame wider than their buffer never advances,
// a text sub-chunk shorter than its own fields reads the rest of the file, a bit depth they do not
// convert leaves the samples unset, a marker count walks past its chunk, an XML chunk is parsed
// recursively as deep as it nests and past its end when it is not UTF-8. What passes here is what those readers convert within bounds.
//
// Threads: any; nothing here keeps state.

#include <cstddef>
#include <cstdint>
#include <string>

namespace audio_file_check {

// What the player can mix down: the external output takes at most this many file channels.
inline constexpr unsigned channels_max = 64;
// The sample rates a host runs at (those that tarnel-host --rate takes).
inline constexpr uint32_t rate_min = 8000;
inline constexpr uint32_t rate_max = 384000;
// A chunk list (with the sub-chunks of LIST chunks) longer than this is refused: recordings carry
// a handful of chunks, files with many markers a few hundred.
inline constexpr int chunks_max = 4096;
// The bytes of the chunks that the readers load into memory and parse (texts, markers, XML).
inline constexpr int64_t metadata_bytes_max = 1 << 20;
// The nesting of an XML chunk: the readers' XML parser recurses once per level.
inline constexpr int xml_depth_max = 64;

// Where the scan reads: a file's bytes by position.
class source_it {
 public:
  virtual ~source_it() = default;
  virtual int64_t size() = 0;
  // The `n` bytes at `pos`; false when the file holds fewer.
  virtual bool read(int64_t pos, void* out, size_t n) = 0;
};

enum class container_e { other, wav, aiff };

// What a file that passed holds, as its reader will see it.
struct layout_t {
  container_e container = container_e::other;
  unsigned channels = 0;
  unsigned bits = 0;  // per sample: 8, 16, 24 or 32
  bool floating = false;
  bool little_endian = true;
  uint32_t rate = 0;
  int64_t data_start = 0;  // byte offset of the first frame
  // The header's frame count, cut to the frames whose bytes the file holds.
  int64_t frames = 0;
  int64_t header_frames = 0;  // the count as the header claims it

  unsigned frame_bytes() const { return channels * bits / 8; }
};

// Scans `in`. Returns the reason for a refusal, or empty with `out` set; a file that is neither
// WAV nor AIFF passes with `out.container` other (its format decides on it).
std::string scan(source_it& in, layout_t& out);

}  // namespace audio_file_check
