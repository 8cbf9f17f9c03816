/*
 * Lists a folder through the wide Win32 find calls, tests names in UTF-8 and ages in Unix seconds,
 * and deletes the collected paths once the search handle is closed.
 */
#include "plug-in/engine/log_files.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <vector>

#include "shared/text_convert.win32.h"

namespace {

// FILETIME counts 100 ns units since 1601-01-01 UTC.
int64_t unix_seconds(FILETIME const& t) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  const uint64_t ticks = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  // 11644473600 is the number of seconds from 1601 to 1970, so 116444736000000000 ticks give 0.
  return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

}  // namespace

void clean_files_older_than(std::string const& folder, std::string const& pattern, int64_t age_seconds) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const std::wstring wide_folder = shared::utf8_to_wstring(folder);
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((wide_folder + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "Error: in: %s cannot open dir: %s error: %lu\n", "clean_files_older_than", folder.c_str(),
                 GetLastError());
    return;
  }
  const std::regex re(pattern, std::regex::ECMAScript | std::regex::icase);
  std::vector<std::string> doomed;
  // FindFirstFileW has already filled in the first entry, so it is examined before FindNextFileW
  // replaces it.
  do {
    // A reparse point (link, junction) is never followed nor deleted; folders are not files.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
      continue;
    const std::string name = shared::to_utf8(found.cFileName);
    if (!std::regex_match(name, re)) continue;
    if (unix_seconds(found.ftLastWriteTime) < now - age_seconds) doomed.push_back(folder + name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  // UTF-8 paths go back to wide text here, which keeps names outside the ANSI code page deletable.
  for (std::string const& path : doomed) {
    if (!DeleteFileW(shared::utf8_to_wstring(path).c_str())) {
      std::fprintf(stderr, "Error: in: %s cannot delete file: %s error: %lu\n", "clean_files_older_than", path.c_str(),
                   GetLastError());
    }
  }
}
