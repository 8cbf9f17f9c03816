#include "plug-in/editor/recordings_list.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

int64_t file_birth_ms(const juce::String& path) {
  if (path.isEmpty()) return 0;
  struct statx sx {};
  if (statx(AT_FDCWD, path.toRawUTF8(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  const struct statx_timestamp& t = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_mtime;
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::vector<recording_entry_t> list_recordings(const juce::File& folder, const juce::String& being_written) {
  std::vector<recording_entry_t> out;
  if (!folder.isDirectory()) return out;
  for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.wav", juce::File::findFiles)) {
    const juce::File& f = entry.getFile();
    if (being_written.isNotEmpty() && f.getFileName() == being_written) continue;
    out.push_back({f.getFileName(), file_birth_ms(f.getFullPathName())});
  }
  std::sort(out.begin(), out.end(), [](const recording_entry_t& a, const recording_entry_t& b) {
    return a.birth_ms != b.birth_ms ? a.birth_ms < b.birth_ms : a.name < b.name;
  });
  return out;
}
