#pragma once
// wide_to_ascii: one byte per UTF-16 code unit up to the terminating NUL, each the unit's low 7
// bits. For texts known to be ASCII, such as registry-format class ids. Null gives "".
#include <string>

std::string wide_to_ascii(const wchar_t* text);
