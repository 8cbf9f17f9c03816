#include "plug-in/media/audio_file_check.h"

#include <algorithm>
#include <cstring>

namespace audio_file_check {

namespace {

bool is(char const* id, char const* name) { return std::memcmp(id, name, 4) == 0; }

uint32_t size_field(unsigned char const* b, bool little) {
  return little ? (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24)
                : (uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24);
}

uint64_t u64_le(unsigned char const* b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

// The chunks that the readers load whole and parse.
bool loaded_whole(char const* id, bool riff) {
  if (riff) {
    for (char const* name : {"bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn"})
      if (is(id, name)) return true;
    return false;
  }
  return is(id, "MARK") || is(id, "COMT") || is(id, "INST") || is(id, "basc") || is(id, "cate") || is(id, "APPL");
}

struct header_t {
  char id[4] = {};
  uint64_t size = 0;
};

bool read_header(juce::InputStream& in, int64_t pos, bool little, header_t& h) {
  unsigned char b[8];
  if (!in.setPosition(pos) || in.read(b, 8) != 8) return false;
  std::memcpy(h.id, b, 4);
  h.size = size_field(b + 4, little);
  return true;
}

}  // namespace

juce::String scan_chunks(juce::InputStream& in) {
  int64_t const file = in.getTotalLength();
  unsigned char head[12];
  if (file < 12 || !in.setPosition(0) || in.read(head, 12) != 12) return {};
  char const* id = reinterpret_cast<char const*>(head);
  bool const rf64 = is(id, "RF64");
  bool const riff = (is(id, "RIFF") || rf64) && is(id + 8, "WAVE");
  bool const iff = is(id, "FORM") && (is(id + 8, "AIFF") || is(id + 8, "AIFC"));
  if (!riff && !iff) return {};

  uint64_t rf64_data = 0;
  int chunks = 0;
  int64_t metadata = 0;
  int64_t pos = 12;
  header_t h;
  while (pos + 8 <= file && read_header(in, pos, riff, h)) {
    if (++chunks > chunks_max) return "too many chunks";
    int64_t const body = pos + 8;
    bool const data = riff ? is(h.id, "data") : is(h.id, "SSND");
    if (rf64 && is(h.id, "ds64") && h.size >= 16) {
      unsigned char b[16];
      if (in.read(b, 16) == 16) rf64_data = u64_le(b + 8);
    }
    if (data && rf64 && h.size == 0xFFFFFFFFu) h.size = rf64_data;
    // A recording cut short ends in its data: what it holds is played.
    if (h.size > static_cast<uint64_t>(file - body)) {
      if (data) return {};
      return "a chunk runs past the end of the file";
    }
    if (loaded_whole(h.id, riff) && (metadata += static_cast<int64_t>(h.size)) > metadata_bytes_max)
      return "too much metadata";
    if (riff && is(h.id, "LIST")) {
      // Its sub-chunks are parsed one by one too.
      int64_t const end = body + static_cast<int64_t>(h.size);
      header_t sub;
      for (int64_t at = body + 4; at + 8 <= end && read_header(in, at, true, sub);
           at += 8 + static_cast<int64_t>(sub.size + (sub.size & 1))) {
        if (++chunks > chunks_max) return "too many chunks";
      }
    }
    pos = body + static_cast<int64_t>(h.size + (h.size & 1));
  }
  return {};
}

juce::String check_reader(juce::AudioFormatReader const& reader) {
  if (reader.numChannels == 0) return "no channels";
  if (reader.numChannels > channels_max)
    return "too many channels (" + juce::String(reader.numChannels) + ", at most " + juce::String(channels_max) + ")";
  if (!(reader.sampleRate >= rate_min && reader.sampleRate <= rate_max))
    return "sample rate " + juce::String(reader.sampleRate) + " Hz outside " + juce::String(rate_min) + " to " +
           juce::String(rate_max) + " Hz";
  if (reader.lengthInSamples <= 0) return "no audio";
  return {};
}

int64_t frames_present(juce::AudioFormatReader const& reader, bool uncompressed, int64_t file_bytes) {
  int64_t const frame_bytes = static_cast<int64_t>(reader.numChannels) * reader.bitsPerSample / 8;
  if (!uncompressed || frame_bytes <= 0) return reader.lengthInSamples;
  return std::min<int64_t>(reader.lengthInSamples, std::max<int64_t>(file_bytes, 0) / frame_bytes);
}

}  // namespace audio_file_check
