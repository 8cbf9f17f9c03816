#pragma once
// What the player checks of a file before and after JUCE's readers open it. A file in the
// recordings folder can come from anywhere; JUCE's readers trust their headers: a chunk list of
// millions of entries is parsed for as long as it lasts, a metadata chunk is read whole into
// memory, a channel count or sample rate sizes the read-ahead buffers, a length field sets how
// far the thumbnail reads. Each check names what it refuses in the text of the editor's message.
//
// Threads: any; nothing here keeps state.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

namespace audio_file_check {

// What the player can mix down: the external output takes at most this many file channels.
inline constexpr unsigned channels_max = 64;
// The sample rates whose read-ahead and conversion stay within bounds.
inline constexpr double rate_min = 1000.0;
inline constexpr double rate_max = 768000.0;
// A chunk list (with the sub-chunks of LIST chunks) longer than this is refused: recordings carry
// a handful of chunks, files with many markers a few hundred.
inline constexpr int chunks_max = 4096;
// The bytes of the chunks that the readers load into memory and parse (texts, markers, XML).
inline constexpr int64_t metadata_bytes_max = 1 << 20;

// Walks the chunk list of a RIFF or RF64 "WAVE" or an IFF "AIFF"/"AIFC" file, reading only chunk
// headers, at most chunks_max + 1 of them. Returns the reason for a refusal, or empty for a file
// that passes or that is none of these (the formats then decide on it).
juce::String scan_chunks(juce::InputStream& in);

// The reader's figures: 1 to channels_max channels, a rate within [rate_min, rate_max], at least one
// frame. The reason, or empty.
juce::String check_reader(juce::AudioFormatReader const& reader);

// The frames that `file_bytes` can hold at the reader's frame size when the format stores frames
// uncompressed (WAV, AIFF): a header may claim more than the file holds (a recording cut short, a
// hostile length). Other formats keep their length.
int64_t frames_present(juce::AudioFormatReader const& reader, bool uncompressed, int64_t file_bytes);

}  // namespace audio_file_check
