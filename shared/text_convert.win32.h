#pragma once
// Text conversions of the Windows layer. Each allocates a new string; an empty or null input gives
// an empty result.
#include <windows.h>

#include <cstddef>
#include <string>

namespace shared {

// UTF-16 to UTF-8 (the length is measured first).
std::string to_utf8(const wchar_t* text);
std::string to_utf8(const std::wstring& text);

// UTF-8 to UTF-16 (the length is measured first).
std::wstring utf8_to_wstring(const std::string& text);
std::wstring utf8_to_wstring(const char* text);
std::wstring utf8_to_wstring(const char* text, size_t length);

// One byte per code unit: the unit's low 7 bits. For texts known to be ASCII (class ids, device
// paths); a unit above 0x7F loses its high bits.
std::string to_ascii(const std::wstring& text);
std::string to_ascii(const wchar_t* text);

// The braced registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; "" when it cannot be made.
std::string guid_to_string(const GUID& guid);

}  // namespace shared
