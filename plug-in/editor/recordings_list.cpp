/*
 * Collects the matching files of one folder without descending into subfolders, then sorts them by
 * time and name. A file whose time cannot be read has time 0 and so sorts as if it dated from
 * 1970.
 */
#include "plug-in/editor/recordings_list.h"

#include <algorithm>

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
