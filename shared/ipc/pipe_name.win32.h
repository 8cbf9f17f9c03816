#pragma once
// Windows helpers of the named-pipe channels: pipe paths and UTF-8 to UTF-16 conversion.
#include <string>

namespace ipc {

// "\\.\pipe\" followed by name.
std::wstring make_pipe_name(const std::wstring& name);

// UTF-8 to UTF-16 (CP_UTF8); an empty result for empty or malformed input.
std::wstring utf8_to_wide(const std::string& text);

}  // namespace ipc
