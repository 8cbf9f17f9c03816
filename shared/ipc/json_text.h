#pragma once
// JSON texts that come from outside the process (frames of either channel, a host's state chunk,
// config.json, the devices file): parsed only after a flat scan that refuses what the JSON
// library would take through recursion (more than json_depth_max nested arrays or objects; its
// parser, its serializer and its destructor all recurse once per level) or would wrongly stop at
// (a NUL byte, which the library's lexer takes for the end of the text, leaving whatever follows
// unread). Both refusals are the library's own parse error, so every caller treats them exactly
// like any other malformed text.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ipc {

inline constexpr size_t json_depth_max = 64;

// Throws nlohmann::json::parse_error (101) for a NUL byte or a nesting deeper than json_depth_max.
// Strings are skipped with their escapes; everything else is left to the parser. Never recurses.
inline void json_text_check(std::string_view text) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0')
      throw nlohmann::json::parse_error::create(101, i + 1, "syntax error: a NUL byte in the text", nullptr);
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > json_depth_max)
        throw nlohmann::json::parse_error::create(
            101, i + 1, "syntax error: nesting deeper than " + std::to_string(json_depth_max) + " levels", nullptr);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

// The one JSON value of `text` (strict: nothing but blanks behind it, no comments), after
// json_text_check. Throws the library's parse error.
inline nlohmann::json json_parse_text(std::string_view text) {
  json_text_check(text);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
}

// The first `max` bytes of a text for a log line, "..." marking a cut.
inline std::string json_text_for_log(std::string_view text, size_t max = 256) {
  if (text.size() <= max) return std::string(text);
  return std::string(text.substr(0, max)) + "...";
}

}  // namespace ipc
