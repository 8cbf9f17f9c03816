#pragma once
// The recordings the editor lists: every "*.wav" file directly in the recordings folder (hidden
// ones included, links followed), oldest first by the file's birth time in milliseconds (statx;
// where the file system has none, the modification time), ties broken by name. No file is ever
// dropped for sharing a time stamp. While recording, exactly the file being written is left out,
// by name. [any thread] reads the folder only.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

struct recording_entry_t {
  juce::String name;  // file name with extension
  int64_t birth_ms = 0;
};

// The listed recordings of `folder`; `being_written` is the name to leave out, empty for none.
std::vector<recording_entry_t> list_recordings(const juce::File& folder, const juce::String& being_written);

// The birth time of `path` in ms since the epoch, else its modification time; 0 when unreadable.
int64_t file_birth_ms(const juce::String& path);
