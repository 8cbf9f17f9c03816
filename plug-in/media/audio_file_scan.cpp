#include "plug-in/media/audio_file_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace audio_file_check {

namespace {

bool is(void const* id, char const* name) { return std::memcmp(id, name, 4) == 0; }

uint32_t le32(unsigned char const* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
uint16_t le16(unsigned char const* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
uint32_t be32(unsigned char const* b) {
  return uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
}
uint16_t be16(unsigned char const* b) { return static_cast<uint16_t>(b[1] | b[0] << 8); }
int64_t le64(unsigned char const* b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return static_cast<int64_t>(v);
}

std::string id_text(void const* id) {
  std::string s(static_cast<char const*>(id), 4);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return s;
}

struct chunk_t {
  unsigned char id[4] = {};
  uint64_t size = 0;
  int64_t pos = 0;   // of the header
  int64_t body = 0;  // pos + 8
};

bool read_chunk(source_it& in, int64_t pos, bool little, chunk_t& c) {
  unsigned char b[8];
  if (!in.read(pos, b, 8)) return false;
  std::memcpy(c.id, b, 4);
  c.size = little ? le32(b + 4) : be32(b + 4);
  c.pos = pos;
  c.body = pos + 8;
  return true;
}

// The chunk list shared by both containers: a count of every chunk and sub-chunk, and the bytes
// that the readers load whole.
struct budget_t {
  int chunks = 0;
  int64_t metadata = 0;
  bool count() { return ++chunks <= chunks_max; }
  bool load(uint64_t bytes) {
    metadata += static_cast<int64_t>(std::min<uint64_t>(bytes, uint64_t(metadata_bytes_max) + 1));
    return metadata <= metadata_bytes_max;
  }
};

std::string check_channels(unsigned channels) {
  if (channels == 0) return "no channels";
  if (channels > channels_max)
    return "too many channels (" + std::to_string(channels) + ", at most " + std::to_string(channels_max) + ")";
  return {};
}

std::string check_bits(unsigned bits, bool floating) {
  if (floating) return bits == 32 ? std::string() : std::to_string(bits) + "-bit float samples, not 32-bit";
  if (bits == 8 || bits == 16 || bits == 24 || bits == 32) return {};
  return std::to_string(bits) + "-bit samples, not 8, 16, 24 or 32";
}

std::string check_rate(uint32_t rate) {
  if (rate >= rate_min && rate <= rate_max) return {};
  return "sample rate " + std::to_string(rate) + " Hz outside " + std::to_string(rate_min) + " to " +
         std::to_string(rate_max) + " Hz";
}

// An XML chunk, read in pieces: UTF-8 text (the readers' XML parser steps over a multi-byte
// character by its first byte alone, past the end of a text cut inside one), without a document
// type (the parser expands an entity that names itself until the stack overflows), nested at most
// xml_depth_max deep (the parser recurses once per level, and a chunk within the metadata bound
// nests deep enough to overflow the stack).
std::string check_xml(source_it& in, chunk_t const& c) {
  static constexpr char doctype[] = "<!DOCTYPE";
  int depth = 0;
  int continuation = 0;  // bytes still due of a multi-byte character
  size_t matched = 0;    // of `doctype`
  unsigned char prev = 0;
  unsigned char piece[4096];
  for (uint64_t done = 0; done < c.size;) {
    size_t const n = static_cast<size_t>(std::min<uint64_t>(sizeof(piece), c.size - done));
    if (!in.read(c.body + static_cast<int64_t>(done), piece, n)) return "a chunk runs past the end of the file";
    for (size_t i = 0; i < n; ++i) {
      unsigned char const ch = piece[i];
      matched = ch == static_cast<unsigned char>(doctype[matched]) ? matched + 1 : ch == '<' ? 1 : 0;
      if (matched == sizeof(doctype) - 1) return "an XML chunk with a document type";
      if (continuation > 0) {
        if ((ch & 0xC0) != 0x80) return "an XML chunk that is not UTF-8 text";
        --continuation;
      } else if (ch >= 0x80) {
        if (ch >= 0xC2 && ch <= 0xDF) continuation = 1;
        else if (ch >= 0xE0 && ch <= 0xEF) continuation = 2;
        else if (ch >= 0xF0 && ch <= 0xF4) continuation = 3;
        else return "an XML chunk that is not UTF-8 text";
      }
      if (prev == '<' && ch != '/' && ch != '?' && ch != '!') {
        if (++depth > xml_depth_max)
          return "an XML chunk nested deeper than " + std::to_string(xml_depth_max) + " levels";
      } else if ((prev == '<' && ch == '/') || (prev == '/' && ch == '>')) {
        depth = std::max(depth - 1, 0);
      }
      prev = ch;
    }
    done += n;
  }
  if (continuation > 0) return "an XML chunk that is not UTF-8 text";
  return {};
}

// The sub-chunks of a LIST chunk. Those of "adtl" are read as the readers read them: a header at
// every position before the chunk's padded end, a text of the length less the fields before it.
std::string check_list(source_it& in, chunk_t const& list, budget_t& budget) {
  if (list.size < 4) return {};
  unsigned char type[4];
  if (!in.read(list.body, type, 4)) return "a chunk runs past the end of the file";
  bool const adtl = is(type, "adtl");
  int64_t const end = list.body + static_cast<int64_t>(list.size);
  int64_t const padded_end = end + static_cast<int64_t>(list.size & 1);
  for (int64_t at = list.body + 4; at < padded_end;) {
    if (at + 8 > end) {
      if (adtl) return "a LIST chunk ends inside a sub-chunk header";
      break;
    }
    chunk_t sub;
    if (!read_chunk(in, at, true, sub)) return "a chunk runs past the end of the file";
    if (!budget.count()) return "too many chunks";
    if (sub.size > static_cast<uint64_t>(end - sub.body))
      return "a " + id_text(sub.id) + " sub-chunk runs past the end of its LIST chunk";
    if (adtl && (is(sub.id, "labl") || is(sub.id, "note")) && sub.size < 4)
      return "a " + id_text(sub.id) + " sub-chunk of " + std::to_string(sub.size) + " bytes, shorter than its identifier";
    if (adtl && is(sub.id, "ltxt") && sub.size < 20)
      return "an ltxt sub-chunk of " + std::to_string(sub.size) + " bytes, shorter than its fields";
    at = sub.body + static_cast<int64_t>(sub.size + (sub.size & 1));
  }
  return {};
}

// The chunks that JUCE's WAV reader loads whole and parses.
bool wav_loaded_whole(unsigned char const* id) {
  for (char const* name : {"bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn"})
    if (is(id, name)) return true;
  return false;
}

unsigned char const pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
unsigned char const float_guid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
unsigned char const ambisonic_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                          0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};

std::string scan_fmt(source_it& in, chunk_t const& c, layout_t& out) {
  if (c.size < 16) return "a fmt chunk of " + std::to_string(c.size) + " bytes, shorter than its fields";
  unsigned char f[16];
  if (!in.read(c.body, f, 16)) return "a chunk runs past the end of the file";
  uint16_t const tag = le16(f);
  out.channels = le16(f + 2);
  out.rate = le32(f + 4);
  out.bits = le16(f + 14);
  out.floating = tag == 3;
  if (tag == 0xFFFE) {
    if (c.size < 40) return "an extensible fmt chunk of " + std::to_string(c.size) + " bytes, shorter than its fields";
    unsigned char guid[16];
    if (!in.read(c.body + 24, guid, 16)) return "a chunk runs past the end of the file";
    out.floating = std::memcmp(guid, float_guid, 16) == 0;
    if (!out.floating && std::memcmp(guid, pcm_guid, 16) != 0 && std::memcmp(guid, ambisonic_guid, 16) != 0)
      return "samples neither PCM nor float";
  } else if (tag != 1 && tag != 3) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04x", tag);
    return std::string("samples neither PCM nor float (format ") + text + ")";
  }
  if (std::string why = check_channels(out.channels); !why.empty()) return why;
  if (std::string why = check_bits(out.bits, out.floating); !why.empty()) return why;
  return check_rate(out.rate);
}

std::string scan_wav(source_it& in, int64_t file, bool rf64, layout_t& out) {
  out.container = container_e::wav;
  out.little_endian = true;
  budget_t budget;
  bool fmt = false, data = false;
  int64_t rf64_data = 0;
  int64_t data_bytes = 0;
  chunk_t c;
  for (int64_t pos = 12; pos + 8 <= file && read_chunk(in, pos, true, c);) {
    if (!budget.count()) return "too many chunks";
    bool const first = pos == 12;
    bool const is_data = is(c.id, "data");
    if (rf64 && first) {
      // The reader takes the sizes of an RF64 file from its ds64 chunk only when it comes first.
      if (!is(c.id, "ds64") || c.size < 28) return "an RF64 file without a ds64 chunk first";
      unsigned char b[16];
      if (!in.read(c.body, b, 16)) return "a chunk runs past the end of the file";
      rf64_data = le64(b + 8);
    }
    if (is_data && rf64 && rf64_data > 0) c.size = static_cast<uint64_t>(rf64_data);
    bool const past_end = c.size > static_cast<uint64_t>(file - c.body);
    // A recording cut short ends in its data: what it holds is played.
    if (past_end && !is_data) return "a " + id_text(c.id) + " chunk runs past the end of the file";
    if (wav_loaded_whole(c.id) && !budget.load(c.size)) return "too much metadata";
    if (is(c.id, "fmt ")) {
      if (fmt) return "more than one fmt chunk";
      fmt = true;
      if (std::string why = scan_fmt(in, c, out); !why.empty()) return why;
    } else if (is_data) {
      if (!fmt) return "the data chunk before the fmt chunk";
      if (data) return "more than one data chunk";
      data = true;
      out.data_start = c.body;
      data_bytes = rf64 ? std::max<int64_t>(rf64_data, 0) : static_cast<int64_t>(c.size);
    }
    if (is(c.id, "LIST"))
      if (std::string why = check_list(in, c, budget); !why.empty()) return why;
    if (is(c.id, "axml") || is(c.id, "iXML"))
      if (std::string why = check_xml(in, c); !why.empty()) return why;
    if (past_end) break;
    pos = c.body + static_cast<int64_t>(c.size + (c.size & 1));
  }
  if (!fmt) return "no fmt chunk";
  if (!data) return "no audio";
  out.header_frames = data_bytes / out.frame_bytes();
  out.frames = std::min(data_bytes, file - out.data_start) / out.frame_bytes();
  if (out.frames <= 0) return "no audio";
  return {};
}

// An AIFF sample rate (80-bit extended) as the reader converts it; 0 for one it refuses.
uint32_t aiff_rate(unsigned char const* b) {
  if ((b[0] & 0x80) != 0 || b[0] <= 0x3F || b[0] > 0x40 || (b[0] == 0x40 && b[1] > 0x1C)) return 0;
  return be32(b + 2) >> (16414 - be16(b));
}

std::string scan_comm(source_it& in, chunk_t const& c, layout_t& out) {
  if (c.size < 18) return "a COMM chunk of " + std::to_string(c.size) + " bytes, shorter than its fields";
  unsigned char f[22] = {};
  if (!in.read(c.body, f, c.size > 18 ? 22 : 18)) return "a chunk runs past the end of the file";
  out.channels = be16(f);
  out.header_frames = static_cast<int32_t>(be32(f + 2));
  out.bits = be16(f + 6);
  out.rate = aiff_rate(f + 8);
  out.little_endian = false;
  out.floating = false;
  // The reader looks for a compression type in any COMM chunk longer than the plain one.
  if (c.size > 18) {
    if (is(f + 18, "sowt")) {
      out.little_endian = true;
    } else if (is(f + 18, "fl32") || is(f + 18, "FL32")) {
      out.floating = true;
    } else if (!is(f + 18, "NONE") && !is(f + 18, "twos")) {
      return "compression " + id_text(f + 18) + ", not read";
    }
  }
  if (std::string why = check_channels(out.channels); !why.empty()) return why;
  if (std::string why = check_bits(out.bits, out.floating); !why.empty()) return why;
  return check_rate(out.rate);
}

// The entries of a MARK or COMT chunk, each as the reader walks it, within the chunk.
std::string check_entries(source_it& in, chunk_t const& c, bool markers) {
  unsigned char b[8];
  if (c.size < 2 || !in.read(c.body, b, 2)) return "a " + id_text(c.id) + " chunk shorter than its count";
  unsigned const n = be16(b);
  int64_t const end = c.body + static_cast<int64_t>(c.size);
  int64_t at = c.body + 2;
  for (unsigned i = 0; i < n; ++i) {
    int64_t const head = markers ? 7 : 8;
    if (at + head > end || !in.read(at, b, static_cast<size_t>(head)))
      return "the entries of a " + id_text(c.id) + " chunk run past its end";
    int64_t const text = markers ? b[6] + ((b[6] & 1) == 0 ? 1 : 0) : be16(b + 6) + (be16(b + 6) & 1);
    at += head + text;
    if (at > end) return "the entries of a " + id_text(c.id) + " chunk run past its end";
  }
  return {};
}

// A "cate" chunk's tags, walked as the reader walks them: past the 4 bytes it skips (a shorter
// chunk reads the rest of the file), three bytes read at every position it visits.
std::string check_cate(source_it& in, chunk_t const& c) {
  if (c.size < 4) return "a cate chunk of " + std::to_string(c.size) + " bytes, shorter than its header";
  std::string text(static_cast<size_t>(c.size - 4), '\0');
  if (!text.empty() && !in.read(c.body + 4, text.data(), text.size())) return "a chunk runs past the end of the file";
  size_t const n = text.size();
  auto const tag_at = [&](size_t p) {
    return text[p] >= 'A' && text[p] <= 'Z' && text[p + 1] >= 'a' && text[p + 1] <= 'z' && text[p + 2] >= 'a' &&
           text[p + 2] <= 'z';
  };
  for (size_t p = 0; p < n;) {
    if (n - p < 3) return "a cate chunk ending inside a tag";
    bool genre = false;
    if (tag_at(p)) {
      std::string const tag = text.substr(p, text.find('\0', p) - p);
      for (char const* name : {"Rock/Blues", "Electronic/Dance", "Jazz", "Urban", "World/Ethnic", "Cinematic/New Age",
                               "Orchestral", "Country/Folk", "Experimental", "Other Genre"})
        genre = genre || tag == name;
    }
    p += genre ? 118 : 50;
    if (p < n && text[p] == '\0') {
      if (p + 52 < n && tag_at(p + 50)) p += 50;
      else if (p + 120 < n && tag_at(p + 118)) p += 118;
      else if (p + 170 < n && tag_at(p + 168)) p += 168;
    }
  }
  return {};
}

bool aiff_loaded_whole(unsigned char const* id) {
  for (char const* name : {"MARK", "COMT", "INST", "basc", "cate", "APPL"})
    if (is(id, name)) return true;
  return false;
}

std::string scan_aiff(source_it& in, int64_t file, layout_t& out) {
  out.container = container_e::aiff;
  budget_t budget;
  bool comm = false, ssnd = false;
  int64_t data_end = 0;
  chunk_t c;
  for (int64_t pos = 12; pos + 8 <= file && read_chunk(in, pos, false, c);) {
    if (!budget.count()) return "too many chunks";
    bool const is_ssnd = is(c.id, "SSND");
    bool const past_end = c.size > static_cast<uint64_t>(file - c.body);
    if (past_end && !is_ssnd) return "a " + id_text(c.id) + " chunk runs past the end of the file";
    if (aiff_loaded_whole(c.id) && !budget.load(c.size)) return "too much metadata";
    if (is(c.id, "FVER")) {
      unsigned char v[4];
      if (c.size < 4 || !in.read(c.body, v, 4)) return "an FVER chunk shorter than its version";
      // The reader stops at a version it does not know; what follows is never read.
      if (be32(v) != 0 && be32(v) != 0xA2805140u) break;
    } else if (is(c.id, "COMM")) {
      if (comm) return "more than one COMM chunk";
      if (ssnd) return "the SSND chunk before the COMM chunk";
      comm = true;
      if (std::string why = scan_comm(in, c, out); !why.empty()) return why;
    } else if (is_ssnd) {
      if (!comm) return "the SSND chunk before the COMM chunk";
      if (ssnd) return "more than one SSND chunk";
      ssnd = true;
      unsigned char o[4];
      if (c.size < 8 || !in.read(c.body, o, 4)) return "an SSND chunk shorter than its fields";
      auto const offset = static_cast<int32_t>(be32(o));
      if (offset < 0) return "an SSND chunk whose data starts before it";
      out.data_start = c.body + 8 + offset;
      data_end = c.body + static_cast<int64_t>(std::min<uint64_t>(c.size, static_cast<uint64_t>(file - c.body)));
    } else if (is(c.id, "MARK") || is(c.id, "COMT")) {
      if (std::string why = check_entries(in, c, is(c.id, "MARK")); !why.empty()) return why;
    } else if (is(c.id, "cate")) {
      if (std::string why = check_cate(in, c); !why.empty()) return why;
    }
    if (past_end) break;
    int64_t const chunk_end = c.body + static_cast<int64_t>(c.size);
    pos = chunk_end + (chunk_end & 1);
  }
  if (!comm) return "no COMM chunk";
  if (!ssnd) return "no audio";
  int64_t const bytes = std::max<int64_t>(data_end - out.data_start, 0);
  out.frames = std::min<int64_t>(out.header_frames, bytes / out.frame_bytes());
  if (out.frames <= 0) return "no audio";
  return {};
}

}  // namespace

std::string scan(source_it& in, layout_t& out) {
  out = {};
  int64_t const file = in.size();
  unsigned char head[12];
  if (file < 12 || !in.read(0, head, 12)) return {};
  bool const rf64 = is(head, "RF64");
  if ((is(head, "RIFF") || rf64) && is(head + 8, "WAVE")) return scan_wav(in, file, rf64, out);
  if (is(head, "FORM") && (is(head + 8, "AIFF") || is(head + 8, "AIFC"))) return scan_aiff(in, file, out);
  return {};
}

}  // namespace audio_file_check
