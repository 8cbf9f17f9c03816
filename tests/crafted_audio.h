#pragma once
// Crafted WAV and AIFF files for the tests of the audio-file checks: the player's, tarnel-host's
// and the test server's application's. Plain C++: also under the sanitizers.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace crafted {

inline void put16(std::string& s, uint32_t v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); }
inline void put32(std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }
inline void put64(std::string& s, uint64_t v) { put32(s, uint32_t(v)), put32(s, uint32_t(v >> 32)); }
inline std::string be16(uint32_t v) { return {char(v >> 8 & 0xFF), char(v & 0xFF)}; }
inline std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)}; }

inline std::string fmt_chunk(uint16_t tag, uint32_t channels, uint32_t rate, uint16_t bits) {
  std::string s = "fmt ";
  put32(s, 16);
  put16(s, tag);
  put16(s, channels & 0xFFFF);
  put32(s, rate);
  put32(s, rate * channels * bits / 8);
  put16(s, (channels * bits / 8) & 0xFFFF);
  put16(s, bits);
  return s;
}

// A chunk of `body`, claiming `claimed` bytes when given.
inline std::string chunk(char const* id, std::string const& body, uint32_t claimed = 0xFFFFFFFE) {
  std::string s(id, 4);
  put32(s, claimed == 0xFFFFFFFE ? static_cast<uint32_t>(body.size()) : claimed);
  s += body;
  if (body.size() % 2 != 0) s += '\0';
  return s;
}

inline std::string riff(std::string const& chunks, uint32_t claimed = 0xFFFFFFFE) {
  std::string s = "RIFF";
  put32(s, claimed == 0xFFFFFFFE ? static_cast<uint32_t>(chunks.size() + 4) : claimed);
  return s + "WAVE" + chunks;
}

// 16-bit PCM with `channels` channels and `frames` frames of a quiet ramp.
inline std::string pcm(uint32_t channels, uint32_t frames, uint32_t rate = 48000, std::string const& before = {}) {
  std::string data;
  for (uint32_t i = 0; i < frames * channels; ++i) put16(data, (i % 200) * 10);
  return riff(fmt_chunk(1, channels, rate, 16) + before + chunk("data", data));
}

// `frames` frames of `bits`-bit samples (format `tag`) of one channel.
inline std::string depth(uint16_t tag, uint16_t bits, uint32_t frames) {
  return riff(fmt_chunk(tag, 1, 48000, bits) + chunk("data", std::string(frames * ((bits + 7) / 8), '\x11')));
}

// A LIST "adtl" chunk of the given sub-chunks, then the format and 0.1 s of data.
inline std::string adtl(std::string const& subs) {
  return riff(fmt_chunk(1, 1, 48000, 16) + chunk("LIST", "adtl" + subs) + chunk("data", std::string(9600, '\0')));
}

// 2-channel 32-bit float, the test server's application's format.
inline std::string float_stereo(uint32_t frames, uint32_t claimed_bytes = 0xFFFFFFFE) {
  std::string data;
  for (uint32_t i = 0; i < frames * 2; ++i) {
    float const v = static_cast<float>(i % 1000) / 1000.0f;
    uint32_t bits;
    __builtin_memcpy(&bits, &v, 4);
    put32(data, bits);
  }
  std::string s = fmt_chunk(3, 2, 48000, 32) + "data";
  put32(s, claimed_bytes == 0xFFFFFFFE ? static_cast<uint32_t>(data.size()) : claimed_bytes);
  return riff(s + data);
}

// An AIFF file: COMM of `channels`, `frames` and `bits` at 48000 Hz, `extra` chunks, then SSND of
// `data_bytes` bytes.
inline std::string aiff(uint32_t channels, uint32_t frames, uint32_t bits, std::string const& extra, uint32_t data_bytes) {
  std::string const comm = "COMM" + be32(18) + be16(channels) + be32(frames) + be16(bits) +
                           std::string("\x40\x0E\xBB\x80\x00\x00\x00\x00\x00\x00", 10);
  std::string const ssnd = "SSND" + be32(8 + data_bytes) + be32(0) + be32(0) + std::string(data_bytes, '\x01');
  std::string const body = "AIFF" + comm + extra + ssnd;
  return "FORM" + be32(static_cast<uint32_t>(body.size())) + body;
}

// An AIFC file of 2 channels and 100 frames at 48000 Hz in `compression`.
inline std::string aifc(char const* compression, uint32_t bits) {
  std::string const comm = "COMM" + be32(22) + be16(2) + be32(100) + be16(bits) +
                           std::string("\x40\x0E\xBB\x80\x00\x00\x00\x00\x00\x00", 10) + compression;
  std::string const ssnd = "SSND" + be32(8 + 100 * 2 * bits / 8) + be32(0) + be32(0) + std::string(100 * 2 * bits / 8, '\1');
  std::string const body = "AIFC" + comm + ssnd;
  return "FORM" + be32(static_cast<uint32_t>(body.size())) + body;
}

// Writes `bytes` to `path`, then `hole` bytes of a sparse hole (no disk, no writes). False on failure.
inline bool write_file(std::string const& path, std::string const& bytes, int64_t hole = 0) {
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (ok && hole > 0) ok = ::ftruncate(fd, static_cast<off_t>(bytes.size()) + hole) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace crafted
