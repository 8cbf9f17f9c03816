// JSON frames: exact bytes of the command table, the text rules, and parse failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "shared/ipc/cmd_json.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_stream_name.h"
#include "tests/shared/ipc/cmd_frame_table.h"

namespace {

using ipc::json;

// Takes the length from the header, so a wrong size field shows up as a wrong byte count.
std::vector<uint8_t> bytes_of(const ipc::cmd_hdr_t* hdr) {
  const auto* p = reinterpret_cast<const uint8_t*>(hdr);
  return {p, p + hdr->size};
}

// A frame of `body` behind a header that says so.
std::vector<uint8_t> frame_of(const std::string& body, uint16_t flags = ipc::cmd_flag_json) {
  // The header is written by hand and not by the builder, because the builder could not produce
  // the malformed bodies that the parse tests need.
  std::vector<uint8_t> frame(12 + body.size());
  const ipc::cmd_hdr_t hdr{static_cast<uint32_t>(frame.size()), ipc::cmd_ad_name, flags, 3};
  std::memcpy(frame.data(), &hdr, 12);
  std::memcpy(frame.data() + 12, body.data(), body.size());
  return frame;
}

TEST(cmd_json, builds_the_table_byte_for_byte) {
  for (const cmd_frame_case_t& c : cmd_json_frame_table()) {
    SCOPED_TRACE(c.what);
    const ipc::cmd_json_frame_t frame = ipc::cmd_json_build(c.opcode, c.flags, c.ticket, c.body);
    EXPECT_EQ(bytes_of(frame.hdr), c.expected);
    // Compares values and not text, so the key order of the table's initialisers does not matter
    // here; the byte check above covers the order on the wire.
    EXPECT_EQ(ipc::cmd_json_parse(frame.hdr), c.body);
  }
}

TEST(cmd_json, text_is_compact_sorted_and_passes_utf8_through) {
  // The literal is split before the e because a hex escape takes every hex digit that follows, and
  // \x9Fe would be a single, too large character.
  const json body = {{"sock_name", "x"}, {"dev_id", "3"}, {"name", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
                     {"sr", 48000.0}, {"list", {1, 2.5, true, nullptr}}};
  // Keys come out sorted, without blanks; 48000.0 keeps its fraction and so remains a
  // floating-point number for the reader, and characters above ASCII are not escaped.
  EXPECT_EQ(ipc::cmd_json_text(body),
            "{\"dev_id\":\"3\",\"list\":[1,2.5,true,null],\"name\":\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\","
            "\"sock_name\":\"x\",\"sr\":48000.0}");
  const ipc::cmd_json_frame_t empty = ipc::cmd_json_build(ipc::cmd_adm_enum, 0, 1, json::object());
  // The 2 bytes of {} after the 12-byte header. The JSON flag is there although 0 was passed.
  EXPECT_EQ(empty.hdr->size, 14u);
  EXPECT_EQ(empty.hdr->flags, ipc::cmd_flag_json);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(empty.hdr) + 12, 2), "{}");
}

TEST(cmd_json, invalid_utf8_throws_the_library_type_error_and_builds_nothing) {
  try {
    // 0xFF occurs nowhere in valid UTF-8, so the library refuses to write the string, and its own
    // exception type passes through unchanged.
    ipc::cmd_json_build(ipc::cmd_ad_name, 0, 1, json{{"dev_id", "\xFF\xFE"}});
    FAIL() << "no exception";
  } catch (const json::type_error& e) {
    EXPECT_EQ(e.id, 316);
  }
}

TEST(cmd_json, parse_failures_name_the_reason_and_the_body) {
  // Covers an empty and a cut-off body, text behind a complete value, both kinds of comments, a
  // bad UTF-8 byte, a broken literal and two values in a row.
  const char* bodies[] = {"", "{", "{\"a\":1} x", "[1,2]]", "/* c */ 1", "{\"a\":1 // c\n}", "\"\xFF\"", "nul", "1 2"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const std::vector<uint8_t> frame = frame_of(body);
    try {
      ipc::cmd_json_parse(reinterpret_cast<const ipc::cmd_hdr_t*>(frame.data()));
      FAIL() << "parsed";
    } catch (const ipc::cmd_json_exception_e& e) {
      const std::string what = e.what();
      // The prefix stops before the error number, so it holds whatever number the library gives to
      // a body; the tail must be the body unchanged.
      EXPECT_EQ(what.rfind("cmd_json_parse: [json.exception.parse_error.", 0), 0u) << what;
      const std::string tail = std::string(" cmd text: ") + body;
      ASSERT_GE(what.size(), tail.size());
      EXPECT_EQ(what.substr(what.size() - tail.size()), tail) << what;
    }
  }
}

TEST(cmd_json, exact_exception_text_of_an_empty_body) {
  const std::vector<uint8_t> frame = frame_of("");
  try {
    ipc::cmd_json_parse(reinterpret_cast<const ipc::cmd_hdr_t*>(frame.data()));
    FAIL() << "parsed";
  } catch (const ipc::exception_e& e) {
    EXPECT_STREQ(e.what(),
                 "cmd_json_parse: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
                 "while parsing value - unexpected end of input; expected '[', '{', or a literal cmd text: ");
    // Caught through the base class, so the casts show that handlers for the specific type and for
    // std::runtime_error would both get it.
    EXPECT_NE(dynamic_cast<const ipc::cmd_json_exception_e*>(&e), nullptr);
    EXPECT_NE(dynamic_cast<const std::runtime_error*>(&e), nullptr);
  }
}

// Wraps the number 1 in depth levels: nested(2) gives [[1]], and with objects each level costs 6
// bytes, five to open and one to close.
std::string nested(size_t depth, bool objects = false) {
  std::string text;
  text.reserve(depth * (objects ? 6 : 2) + 1);
  for (size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
  text += "1";
  for (size_t i = 0; i < depth; ++i) text += objects ? '}' : ']';
  return text;
}

// Nesting is bounded while parsing, never by recursion over a value; a NUL byte ends nothing.
TEST(cmd_json, deep_nesting_and_a_nul_byte_are_malformed_bodies) {
  // The limit is 64 levels: 64 parse and 65 do not, for arrays and objects alike. In the rows with
  // strings the outer bracket and nested(63) make exactly 64, so counting a bracket inside the
  // string would wrongly refuse them. The rows with a NUL give their length explicitly, as a plain
  // literal would end there and parse.
  struct row_t {
    std::string body;
    bool parses;
  } rows[] = {
      {nested(64), true},
      {nested(64, true), true},
      {nested(65), false},
      {nested(65, true), false},
      {nested(100000), false},
      {nested(100000, true), false},
      {nested(1000000), false},
      {"[\"[[[[\"," + nested(63) + "]", true},  // brackets inside strings do not count
      {"[\"\\\"[\"," + nested(63) + "]", true},  // nor behind an escaped quote
      {std::string("{\"input\":true}\0GARBAGE{{{", 25), false},
      {std::string("{\"input\":true}\0", 15), false},
  };
  for (const auto& r : rows) {
    // Shows only the first 40 bytes, as some of the bodies are up to two million bytes long.
    SCOPED_TRACE(r.body.substr(0, 40) + " (" + std::to_string(r.body.size()) + " bytes)");
    const std::vector<uint8_t> frame = frame_of(r.body);
    const auto* hdr = reinterpret_cast<const ipc::cmd_hdr_t*>(frame.data());
    if (r.parses) {
      EXPECT_NO_THROW(ipc::cmd_json_parse(hdr));
      continue;
    }
    try {
      ipc::cmd_json_parse(hdr);
      FAIL() << "parsed";
    } catch (const ipc::cmd_json_exception_e& e) {
      const std::string what = e.what();
      // Bodies that are nested too deeply report the same error number, 101, as other malformed
      // text.
      EXPECT_EQ(what.rfind("cmd_json_parse: [json.exception.parse_error.101]", 0), 0u) << what.substr(0, 300);
      // The exception, and every log line made of it, shows at most 256 bytes of the body.
      const size_t at = what.find(" cmd text: ");
      ASSERT_NE(at, std::string::npos);
      // Skips the label, which is 11 bytes long.
      const std::string shown = what.substr(at + 11);
      EXPECT_LE(shown.size(), 256u + 3);
      // (a C text: a NUL byte ends what can be shown)
      const std::string head = r.body.substr(0, std::min<size_t>({256, r.body.size(), r.body.find('\0')}));
      EXPECT_EQ(shown.substr(0, head.size()), head);
    }
  }
}

TEST(cmd_json, parse_ignores_the_flags_and_reads_exactly_size_bytes) {
  std::vector<uint8_t> frame = frame_of("[1,2]", 0);
  // The header still says 17 bytes, 12 + 5; reading the x as well would make the text malformed.
  frame.push_back('x');  // behind `size`: not part of the frame
  EXPECT_EQ(ipc::cmd_json_parse(reinterpret_cast<const ipc::cmd_hdr_t*>(frame.data())), json({1, 2}));
}

TEST(cmd_stream_name, builds_the_name_of_a_valid_id_only) {
  EXPECT_EQ(ipc::cmd_stream_name(4711, "3"), "com.veltrona.tarnel.4711.3");
  EXPECT_EQ(std::string(ipc::cmd_stream_socket_dir) + ipc::cmd_stream_name(4711, "3"),
            "/tmp/com.veltrona.tarnel.4711.3");
  EXPECT_EQ(ipc::cmd_stream_name(0, "8192"), "com.veltrona.tarnel.0.8192");
  const std::string longest(32, 'z');
  // The longest accepted case: the largest 32-bit number and an id of 6 + 26 = 32 characters that
  // uses every kind of character allowed.
  EXPECT_EQ(ipc::cmd_stream_name(4294967295u, "A-z_09" + longest.substr(6)),
            "com.veltrona.tarnel.4294967295.A-z_09" + longest.substr(6));

  // A dot would blur the parts of the name and a slash would lead out of the socket directory. The
  // id with a NUL needs its explicit length, or the string would be just "a". 33 characters are
  // one too many.
  const std::string refused[] = {"", "../x", "a/b", ".", "..", "a.b", "a b", "none\n", std::string("a\0b", 3),
                                 "\xC3\xBC", std::string(33, 'a'), "$(id)", "a\\b"};
  for (const std::string& id : refused) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(ipc::cmd_dev_id_is_valid(id));
    // A refused id yields an empty name, which is what a caller has to test for.
    EXPECT_EQ(ipc::cmd_stream_name(4711, id), "");
  }
  EXPECT_TRUE(ipc::cmd_dev_id_is_valid("none"));
}

TEST(cmd_stream_name, checks_a_received_name) {
  EXPECT_TRUE(ipc::cmd_stream_name_is_valid("com.veltrona.tarnel.4711.3"));
  EXPECT_TRUE(ipc::cmd_stream_name_is_valid("com.veltrona.tarnel.4294967295." + std::string(32, 'a')));
  // The refusals include a number one above the 32-bit range, one with 11 digits, missing parts, a
  // further dot or path behind a valid name, and a full path where only the name is expected.
  const std::string refused[] = {"", "com.veltrona.tarnel.", "com.veltrona.tarnel.4711", "com.veltrona.tarnel.4711.",
                                 "com.veltrona.tarnel..3", "com.veltrona.tarnel.4294967296.3",
                                 "com.veltrona.tarnel.12345678901.3", "com.veltrona.tarnel.47a1.3",
                                 "com.veltrona.tarnel.4711.3/../../x", "com.veltrona.tarnel.4711.a.b",
                                 "org.other.4711.3", "com.veltrona.tarnel.4711." + std::string(33, 'a'),
                                 "/tmp/com.veltrona.tarnel.4711.3"};
  for (const std::string& name : refused) EXPECT_FALSE(ipc::cmd_stream_name_is_valid(name)) << name;
}

}  // namespace

#include "tests/log_capture.h"

namespace {

// The newline is shown as a question mark, so an id cannot start a log line of its own. An id of
// 40 characters is cut to 32 with dots behind it, while the logged length remains the real one.
TEST(cmd_stream_name, a_refused_id_is_logged_in_a_bounded_printable_form) {
  log_capture_t log;
  EXPECT_EQ(ipc::cmd_stream_name(4711, "../etc\n"), "");
  EXPECT_EQ(ipc::cmd_stream_name(4711, std::string(40, 'x')), "");
  const std::string text = log.text();
  EXPECT_NE(text.find(" err "), std::string::npos) << text;
  EXPECT_NE(text.find("cmd_stream_name - device id refused for a stream name, length: 7, id: \"../etc?\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("length: 40, id: \"" + std::string(32, 'x') + "...\"\n"), std::string::npos) << text;
}

}  // namespace
