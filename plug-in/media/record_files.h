#pragma once
// Where recordings live and how a new one is named.
//
// A recording is "tarnel record " + local "%F %H-%M-%S" + "." + one digit + ".wav" in the folder
// "Quorrin Recordings" under the user's documents folder. The digit is the last decimal digit of the
// millisecond wall-clock count, so that two files made within one second rarely share a name; when
// they would, the next free name is taken: a recording is only ever created as a new file
// (record_file_stream.h).
// None of these functions creates a file.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <ctime>

// The recordings folder; not created here.
juce::File record_files_folder();

// "tarnel record 2025-06-10 14-03-07.3.wav" for that local time and digit 3 (digit taken modulo 10).
juce::String record_file_name(std::tm const& local_time, int64_t digit);

// `candidate` when its name is no entry of its folder (a link, dangling or not, is one); else the
// first free name made by stepping the digit before ".wav" (when the name has one), else
// "<name>_2.wav", "<name>_3.wav"...
juce::File record_file_free(juce::File const& candidate);

// The next recording file from the clock: creates the folder when it is missing (a failure is left
// to the opening of the file) and returns a name that exists nowhere in it.
juce::File record_file_next();
