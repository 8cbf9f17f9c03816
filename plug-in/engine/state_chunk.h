#pragma once
// The state chunk's framing and typed reading: 8 bytes of little-endian length, then that many
// bytes of compact JSON text whose object members are sorted by key.
//
// Reading is strict where a chunk from elsewhere could carry what our fields cannot hold: numbers
// out of range for their field, non-finite numbers are type errors, delays and the user latency are
// clamped into what the editor's six-digit fields hold, [0, 999999];
// invalid UTF-8 is replaced by U+FFFD, on writing and on reading, instead of throwing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace state_chunk {

// Lengths from this value on are refused.
inline constexpr uint64_t refused_length = 0x80000001ull;
// The editor's latency and delay fields take at most six digits.
inline constexpr int max_delay = 999999;

// The chunk of `state`: length field and compact text.
std::string encode(nlohmann::json const& state);

struct text_t {
  uint64_t length = 0;  // the length field; 0 for a chunk shorter than 8 bytes
  bool refused = false;  // length >= refused_length: nothing is read
  std::string text;      // at most min(length, size - 8) bytes, ending before the first zero byte
};
text_t extract(void const* data, int size);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Parses the extracted text as exactly one JSON value that must be an object; throws the JSON
// library's parse or type errors.
nlohmann::json parse_object(std::string const& text);

// Typed reads of one key: a missing key gives `current`. A bool key takes a boolean; a string key a
// string; an int key a number (fractions truncated toward zero) or a boolean within [lo, hi]; a
// double key a finite number only. Anything else throws nlohmann::json::type_error.
bool read_bool(nlohmann::json const& o, char const* key, bool current);
std::string read_string(nlohmann::json const& o, char const* key, std::string const& current);
int read_int(nlohmann::json const& o, char const* key, int current, int64_t lo = INT32_MIN, int64_t hi = INT32_MAX);
double read_double(nlohmann::json const& o, char const* key, double current);
// A delay or latency key: a number or a boolean as for an int key, of any size, clamped into [0, max_delay];
// `clamped` tells whether the chunk's value lay outside.
int read_delay(nlohmann::json const& o, char const* key, int current, bool& clamped);

}  // namespace state_chunk
