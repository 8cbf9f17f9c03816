// The Windows text conversions.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "shared/text_convert.win32.h"

TEST(text_convert, utf8_round_trip_and_empty_inputs) {
  const std::wstring wide = L"Caf\u00e9 \u00fc\u20ac";
  const std::string utf8 = "Caf\xc3\xa9 \xc3\xbc\xe2\x82\xac";
  EXPECT_EQ(shared::to_utf8(wide), utf8);
  EXPECT_EQ(shared::to_utf8(wide.c_str()), utf8);
  EXPECT_EQ(shared::utf8_to_wstring(utf8), wide);
  EXPECT_EQ(shared::utf8_to_wstring(utf8.c_str()), wide);
  // With an explicit length only that many bytes are read: 3 stops just before the two-byte
  // \xc3\xa9, so no character is split.
  EXPECT_EQ(shared::utf8_to_wstring(utf8.data(), 3), L"Caf");
  // The casts pick the pointer overload; a null pointer must give an empty string.
  EXPECT_EQ(shared::to_utf8(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(shared::utf8_to_wstring(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(shared::utf8_to_wstring(std::string()), L"");
}

TEST(text_convert, to_ascii_keeps_the_low_seven_bits) {
  // The mask turns 0xE9 into 0xE9 & 0x7F = 0x69, the letter i, so a non-ASCII character becomes
  // another character instead of being dropped.
  EXPECT_EQ(shared::to_ascii(L"\u00e9"), std::string("\x69"));
  EXPECT_EQ(shared::to_ascii(std::wstring(L"ab")), "ab");
  EXPECT_EQ(shared::to_ascii(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(text_convert, guid_in_its_braced_form) {
  const GUID guid{0x18EBD930, 0x83EE, 0x11EC, {0xA8, 0xA3, 0x02, 0x42, 0xAC, 0x12, 0x00, 0x02}};
  EXPECT_EQ(shared::guid_to_string(guid), "{18EBD930-83EE-11EC-A8A3-0242AC120002}");
}
