/*
 * Names a new recording after the clock and steps that name until no entry of the folder has it.
 * `record_file_next` formats the local time, adds a millisecond digit and passes the result
 * through `record_file_free`. Nothing reserves the name, so it can be taken before the file is
 * created; `record_take_open` then calls `record_file_free` again.
 */
#include "plug-in/media/record_files.h"

#include <unistd.h>

#include <chrono>

#include "plug-in/media/record_file_stream.h"
#include "shared/local_time.h"

juce::File record_files_folder() {
  return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("Quorrin Recordings");
}

juce::String record_file_name(std::tm const& local_time, int64_t digit) {
  char stamp[64] = {};
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H-%M-%S", &local_time);
  // The second modulo brings a negative remainder into 0..9: -3 gives 7.
  int const d = static_cast<int>(((digit % 10) + 10) % 10);
  return juce::String("tarnel record ") + juce::String(static_cast<char const*>(stamp)) + "." + juce::String(d) + ".wav";
}

juce::File record_file_free(juce::File const& candidate) {
  if (!record_name_taken(candidate)) return candidate;
  // "<stem>.<digit>.wav": try the other nine digits before leaving the name pattern.
  juce::String const name = candidate.getFileName();
  // For "x.3.wav", 7 characters long, this is 1, with the digit at 2. A name shorter than six
  // characters gives a negative index, which the test below rejects before indexing.
  int const dot = name.length() - 6;  // index of the '.' in ".d.wav"
  if (dot >= 0 && name.endsWithIgnoreCase(".wav") && name[dot] == '.' && juce::CharacterFunctions::isDigit(name[dot + 1])) {
    int const first = name[dot + 1] - '0';
    for (int step = 1; step < 10; ++step) {
      // Wraps past 9: from 7 the order is 8, 9, 0 up to 6. A tenth step would only return to the
      // name already found taken.
      juce::String const other = name.substring(0, dot + 1) + juce::String((first + step) % 10) + ".wav";
      juce::File const sibling = candidate.getSiblingFile(other);
      if (!record_name_taken(sibling)) return sibling;
    }
  }
  // JUCE's getNonexistentSibling form, stepped here: its own search asks File::exists(), which
  // follows links.
  juce::String const stem = candidate.getFileNameWithoutExtension();
  juce::String const ext = candidate.getFileExtension();
  // Has no upper bound and ends at the first free name. The stem keeps its digit, so "x.3.wav"
  // becomes "x.3_2.wav", which no longer matches the digit pattern above.
  for (int n = 2;; ++n) {
    juce::File const sibling = candidate.getSiblingFile(stem + "_" + juce::String(n) + ext);
    if (!record_name_taken(sibling)) return sibling;
  }
}

juce::File record_file_next() {
  juce::File const folder = record_files_folder();
  if (::access(folder.getFullPathName().toRawUTF8(), F_OK) != 0) folder.createDirectory();

  auto const now = std::chrono::system_clock::now();
  std::time_t const seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  shared::local_time(seconds, &local);
  // Read again after formatting: the digit comes from the moment the name is finished.
  int64_t const ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  return record_file_free(folder.getChildFile(record_file_name(local, ms % 10)));
}
