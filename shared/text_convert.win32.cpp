/*
 * Converts strings between UTF-16 and UTF-8 with the Win32 converters, and to 7-bit ASCII by
 * masking. The pointer overloads screen null and hand on to the overload that knows the length;
 * for UTF-8 and UTF-16 that one measures, allocates and converts in a second call.
 */
#include "shared/text_convert.win32.h"

#include <objbase.h>

#include <climits>

namespace shared {

std::string to_utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  return to_utf8(std::wstring(text));
}

std::string to_utf8(const std::wstring& text) {
  // The API takes lengths as int, so a longer text gives an empty result instead of a wrapped
  // length.
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
  const int units = static_cast<int>(text.size());
  // With an explicit length no NUL is added to the count, so out gets its exact size: the single
  // unit 0x20AC measures 3 bytes.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), units, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::wstring utf8_to_wstring(const char* text, size_t length) {
  if (!text || length == 0 || length > static_cast<size_t>(INT_MAX)) return {};
  const int bytes = static_cast<int>(length);
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text, bytes, nullptr, 0);
  if (units <= 0) return {};
  std::wstring out(static_cast<size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, bytes, out.data(), units);
  return out;
}

std::wstring utf8_to_wstring(const std::string& text) { return utf8_to_wstring(text.data(), text.size()); }

std::wstring utf8_to_wstring(const char* text) { return text ? utf8_to_wstring(text, std::char_traits<char>::length(text)) : std::wstring(); }

std::string to_ascii(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t unit : text) out.push_back(static_cast<char>(unit & 0x7F));
  return out;
}

std::string to_ascii(const wchar_t* text) { return text ? to_ascii(std::wstring(text)) : std::string(); }

std::string guid_to_string(const GUID& guid) {
  // The braced form takes 38 characters and a NUL, which fits in 40.
  wchar_t text[40] = {};
  if (::StringFromGUID2(guid, text, 40) == 0) return {};
  return to_ascii(text);
}

}  // namespace shared
