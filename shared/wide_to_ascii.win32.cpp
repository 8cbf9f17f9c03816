/*
 * Narrows wide text by masking each unit, with no code-page lookup.
 */
#include "shared/wide_to_ascii.win32.h"

std::string wide_to_ascii(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text & 0x7F));
  return out;
}
