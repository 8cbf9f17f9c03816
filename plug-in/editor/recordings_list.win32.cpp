/*
 * Converts a file's creation time to Unix milliseconds.
 */
#include "plug-in/editor/recordings_list.h"

#include <windows.h>

int64_t file_birth_ms(const juce::String& path) {
  if (path.isEmpty()) return 0;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.toWideCharPointer(), GetFileExInfoStandard, &data)) return 0;
  // FILETIME counts 100 ns units since 1601-01-01 UTC.
  const uint64_t ticks = (uint64_t(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
  // 10000 ticks make a millisecond; the subtraction moves the start from 1601 to 1970.
  return static_cast<int64_t>(ticks / 10000ULL) - 11644473600000LL;
}
