/*
 * Turns a JSON state into a length-prefixed byte chunk and reads one back in stages. On the way
 * in, extract cuts the text out of the raw bytes, parse_object repairs its UTF-8 and insists on an
 * object, and the read_ functions then take single keys from that object. Nothing is shared
 * between calls, and failures after extract surface as the JSON library's exceptions.
 */
#include "plug-in/engine/state_chunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shared/ipc/json_text.h"

namespace state_chunk {

using nlohmann::json;

std::string encode(json const& state) {
  const std::string text = state.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string chunk(8, '\0');
  const uint64_t length = text.size();
  // Lowest byte first on any machine: a text of 300 bytes (0x12C) starts with 2C 01 and six zero
  // bytes.
  for (int i = 0; i < 8; ++i) chunk[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  chunk += text;
  return chunk;
}

text_t extract(void const* data, int size) {
  text_t result;
  if (data == nullptr || size < 8) return result;
  auto const* bytes = static_cast<unsigned char const*>(data);
  // The cast to 64 bits comes before the shift, since shifting an int by 32 or more is undefined.
  for (int i = 0; i < 8; ++i) result.length |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  if (result.length >= refused_length) {
    result.refused = true;
    return result;
  }
  const uint64_t present = static_cast<uint64_t>(size) - 8;
  // A truncated chunk yields what is there: length 10 with size 13 leaves 5 bytes present, so 5
  // are taken while result.length stays 10.
  const size_t take = static_cast<size_t>(std::min(result.length, present));
  auto const* text = reinterpret_cast<char const*>(bytes + 8);
  // A zero byte ends the text, as if the rest up to the length were padding.
  auto const* end = static_cast<char const*>(std::memchr(text, '\0', take));
  result.text.assign(text, end == nullptr ? take : static_cast<size_t>(end - text));
  return result;
}

std::string valid_utf8(std::string_view text) {
  static constexpr char replacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // min is the smallest code point that needs this many bytes; it exposes overlong forms, such
      // as C1 81, which decodes to 0x41, below 0x80.
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Surrogates and values above 0x10FFFF fit the bit pattern but are not valid UTF-8.
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += replacement;
      // Only one byte is skipped, so a valid character right after a bad lead byte survives; a
      // cut-off E2 82 at the end gives two replacements.
      ++i;
    }
  }
  return out;
}

json parse_object(std::string const& text) {
  json value = ipc::json_parse_text(valid_utf8(text));
  // find on a non-object returns end(), so without this check an array would read as an object
  // with every key missing.
  if (!value.is_object()) {
    throw json::type_error::create(306, std::string("cannot use value() with ") + value.type_name(), &value);
  }
  return value;
}

bool read_bool(json const& o, char const* key, bool current) {
  auto it = o.find(key);
  // A key holding null is present, so it throws instead of keeping current.
  return it == o.end() ? current : it->get<bool>();
}

std::string read_string(json const& o, char const* key, std::string const& current) {
  auto it = o.find(key);
  return it == o.end() ? current : it->get<std::string>();
}

int read_int(json const& o, char const* key, int current, int64_t lo, int64_t hi) {
  auto it = o.find(key);
  if (it == o.end()) return current;
  json const& v = *it;
  auto out_of_range = [&](std::string const& shown) {
    return json::type_error::create(302, std::string("value of \"") + key + "\" is out of range: " + shown, &v);
  };
  int64_t value = 0;
  if (v.is_boolean()) {
    value = v.get<bool>() ? 1 : 0;
  } else if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // Tested before the cast, which would turn 18446744073709551615 into -1 and let it pass the
    // default range.
    if (u > static_cast<uint64_t>(INT64_MAX)) throw out_of_range(v.dump());
    value = static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    value = v.get<int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // Range is tested on the double, because converting one that int64_t cannot hold is undefined.
    // Truncation comes first, so 2147483647.9 still fits the default range.
    if (!std::isfinite(d) || std::trunc(d) < static_cast<double>(lo) || std::trunc(d) > static_cast<double>(hi)) {
      throw out_of_range(v.dump());
    }
    value = static_cast<int64_t>(std::trunc(d));
  } else {
    return v.get<int>();  // the library's own type error
  }
  if (value < lo || value > hi) throw out_of_range(v.dump());
  return static_cast<int>(value);
}

int read_delay(json const& o, char const* key, int current, bool& clamped) {
  clamped = false;
  auto it = o.find(key);
  if (it == o.end()) return current;
  json const& v = *it;
  double value = 0.0;
  if (v.is_boolean()) {
    value = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number_unsigned()) {
    value = static_cast<double>(v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    value = static_cast<double>(v.get<int64_t>());
  } else if (v.is_number_float()) {
    value = std::trunc(v.get<double>());
  } else {
    return v.get<int>();  // the library's own type error
  }
  // Compared as doubles, so huge integers need no overflow check: 1000000 gives 999999 with
  // clamped set, while -0.5 has already truncated to zero and does not count as clamped.
  clamped = value < 0.0 || value > static_cast<double>(max_delay);
  return static_cast<int>(std::clamp(value, 0.0, static_cast<double>(max_delay)));
}

double read_double(json const& o, char const* key, double current) {
  auto it = o.find(key);
  if (it == o.end()) return current;
  // The library would read a boolean as 0 or 1.
  if (!it->is_number()) {
    throw json::type_error::create(302, std::string("type must be number, but is ") + it->type_name(), &*it);
  }
  const double value = it->get<double>();
  if (!std::isfinite(value)) {
    throw json::type_error::create(302, std::string("value of \"") + key + "\" is not finite", &*it);
  }
  return value;
}

}  // namespace state_chunk
