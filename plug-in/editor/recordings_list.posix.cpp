/*
 * Asks statx for both times and falls back when the returned mask lacks the birth time.
 */
#include "plug-in/editor/recordings_list.h"

#include <fcntl.h>
#include <sys/stat.h>

int64_t file_birth_ms(const juce::String& path) {
  if (path.isEmpty()) return 0;
  struct statx sx {};
  if (statx(AT_FDCWD, path.toRawUTF8(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  const struct statx_timestamp& t = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_mtime;
  // 5 s and 250000000 ns give 5250.
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
