#pragma once
// The one way in for an audio file from outside (the player and its thumbnail, tarnel-host --file):
// the file's header and chunks pass audio_file_check::scan before a JUCE reader is made, the reader
// reads through a 64 KB buffer, and its figures are checked again. A file in the recordings folder
// can come from anywhere; each refusal names what it refuses in the text of the editor's message.
//
// Threads: any; nothing here keeps state.

#include "plug-in/media/audio_file_scan.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace audio_file_check {

struct opened_t {
  std::unique_ptr<juce::AudioFormatReader> reader;  // null when refused
  juce::String refusal;                             // why, when refused
  // The frames the header claims when the file holds fewer: the reader's length is cut to those held.
  int64_t claimed_frames = 0;
};

// Opens `path` with the first format of `formats` that claims it by its extension and reads it.
// Only a regular file is opened (a FIFO would wait for a writer, a device read without end).
opened_t open(juce::AudioFormatManager& formats, juce::File const& path);

// The same over a stream already open (positioned reads: a buffered file or memory); `name` picks
// the format as a file name would.
opened_t open_stream(juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream,
                     juce::File const& name);

}  // namespace audio_file_check
