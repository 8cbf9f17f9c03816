/*
 * Feeds configuration texts to config_t through a real file in a temporary home and checks the
 * resulting fields, the calls of the report callback and the text on stderr. The fixture writes
 * the text, reads it back and collects the reports. Together the tests fix three outcomes: values
 * taken silently, defaults taken silently when there is nothing to read, and failures reported
 * once while the fields read before them are kept. Tests that loop over failing inputs clear the
 * reports for each one, because the list otherwise grows through the whole test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plug-in/engine/config.h"
#include "tests/temp_home.h"

namespace {

struct report_t {
  std::string title, message;
};

// The member order matters: path is built from home, so home has to be declared and constructed
// first.
struct config_fixture : ::testing::Test {
  temp_home_t home;
  std::vector<report_t> reports;
  std::string path = (home.root / "config.json").string();

  // Opening the stream truncates the file, so nothing of the previous row remains, and the
  // temporary stream is closed before the reading starts.
  config_t read(std::string const& text) {
    std::ofstream(path, std::ios::binary) << text;
    return read_path();
  }
  // Reads whatever is at the path, or nothing. Tests call it directly when they have put something
  // other than a text there.
  config_t read_path() {
    return config_t::read_from_file(path, "/logs/tarnel", [this](std::string const& t, std::string const& m) {
      reports.push_back({t, m});
    });
  }
};

TEST_F(config_fixture, values_by_type) {
  struct row {
    char const* text;
    std::string folder, file;
    uint32_t area;
    int32_t lod;
  };
  const std::string logs = "/logs/tarnel/";
  // A mask may be a number or a string with the 0x prefix: "0x8" gives 8, but "8" gives 0.
  // Negative masks keep their 32 bits, so -1 becomes 0xFFFFFFFF and -2147483648 becomes
  // 0x80000000. Levels may be names or whole numbers, and 2.0 counts as whole. A folder from the
  // file is taken as written, without the slash that the default gets, and unknown keys are
  // ignored.
  const row rows[] = {
      {"{}", logs, "", 0xFFFFFFFF, 1},
      {R"({"lgr_file": "stderr", "lgr_lod": "debug"})", logs, "stderr", 0xFFFFFFFF, 3},
      {R"({"lgr_area": "0x8"})", logs, "", 0x8, 1},
      {R"({"lgr_area": 8})", logs, "", 0x8, 1},
      {R"({"lgr_area": "8"})", logs, "", 0, 1},
      {R"({"lgr_area": -1})", logs, "", 0xFFFFFFFF, 1},
      {R"({"lgr_area": 4294967295})", logs, "", 0xFFFFFFFF, 1},
      {R"({"lgr_lod": "verbose"})", logs, "", 0xFFFFFFFF, 4},
      {R"({"lgr_lod": "no"})", logs, "", 0xFFFFFFFF, -1},
      {R"({"lgr_lod": 2})", logs, "", 0xFFFFFFFF, 2},
      {R"({"lgr_lod": 2.0})", logs, "", 0xFFFFFFFF, 2},
      {R"({"lgr_lod": -2147483648, "lgr_area": -2147483648})", logs, "", 0x80000000, INT32_MIN},
      {R"({"lgr_lod": 2147483647, "lgr_area": 0})", logs, "", 0, INT32_MAX},
      {R"({"lgr_file_folder": "/var/x"})", "/var/x", "", 0xFFFFFFFF, 1},
      {R"({"other": [1, 2], "lgr_file": "/tmp/a.txt"})", logs, "/tmp/a.txt", 0xFFFFFFFF, 1},
  };
  for (row const& r : rows) {
    const config_t c = read(r.text);
    EXPECT_EQ(c.lgr_file_folder, r.folder) << r.text;
    EXPECT_EQ(c.lgr_file, r.file) << r.text;
    EXPECT_EQ(c.lgr_area, r.area) << r.text;
    EXPECT_EQ(c.lgr_lod, r.lod) << r.text;
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(config_fixture, absent_empty_or_folder_gives_the_defaults_silently) {
  config_t c = read_path();  // no file
  EXPECT_EQ(c.lgr_file_folder, "/logs/tarnel/");
  EXPECT_EQ(c.lgr_lod, lgr_lod_error);
  // A file of zero bytes is no valid JSON, yet it counts as no configuration and not as an error.
  c = read("");
  EXPECT_EQ(c.lgr_file, "");
  // The file has to go first, since a directory cannot be created over it.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  c = read_path();
  EXPECT_EQ(c.lgr_area, 0xFFFFFFFFu);
  EXPECT_TRUE(reports.empty());

  // A log folder that already ends in "/" gets no second one.
  c = config_t::read_from_file("", "/logs/", nullptr);
  EXPECT_EQ(c.lgr_file_folder, "/logs/");
}

TEST_F(config_fixture, failures_are_reported_once_with_the_library_text) {
  struct row {
    char const* text;
    std::string file;  // what stays read before the failure
    int32_t lod;
  };
  // The rows also show the order of reading: the file name comes before the level and the mask, so
  // "stdout" survives a bad value in either. A syntax error leaves nothing, because parsing ends
  // before any field is read.
  const row rows[] = {
      {R"({"lgr_file": "stderr",})", "", 1},                       // trailing comma: nothing used
      {R"([1, 2])", "", 1},                                         // not an object
      {R"({"lgr_file": 5, "lgr_lod": "dbg"})", "", 1},              // wrong type stops the reading
      {R"({"lgr_file": "stdout", "lgr_lod": [3]})", "stdout", 1},  // what came before stays
      {R"({"lgr_area": {"a": 1}})", "", 1},
      {R"({"lgr_file": "stdout", "lgr_area": true})", "stdout", 1},  // a boolean is no mask
      {R"({"lgr_area": false})", "", 1},
      {R"({"lgr_lod": true})", "", 1},                               // nor a level
  };
  for (row const& r : rows) {
    reports.clear();
    std::string what;
    // Gets the expected text by making the same failure directly, so the test does not depend on
    // the library's wording.
    try {
      config_t scratch;
      config_t::read_from_js(scratch, nlohmann::json::parse(r.text));
    } catch (std::exception const& e) {
      what = e.what();
    }
    // A row that does not fail here could not test the reporting.
    ASSERT_FALSE(what.empty()) << r.text;

    ::testing::internal::CaptureStderr();
    const config_t c = read(r.text);
    // Capturing ends before the checks, so that their own failure messages are not swallowed.
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(c.lgr_file, r.file) << r.text;
    EXPECT_EQ(c.lgr_lod, r.lod) << r.text;
    EXPECT_EQ(err, "config_t::read_from_file exception during reading file: " + path + " and parsing JSON, it says: " + what + "\n");
    ASSERT_EQ(reports.size(), 1u) << r.text;
    EXPECT_EQ(reports[0].title, "Config read error!");
    // The report has a space before its colons and the stderr line has none, so the two texts are
    // compared separately.
    EXPECT_EQ(reports[0].message,
              "config_t::read_from_file exception during reading file : " + path + " and parsing JSON, it says : " + what);
  }
}

// A number beyond its field is refused with the key and the range, never wrapped into it; the keys
// read before it keep their values, the rest their defaults.
TEST_F(config_fixture, numbers_beyond_their_field_are_refused_with_the_key_and_range) {
  const std::string lod_range = "lgr_lod must be a whole number from -2147483648 to 2147483647";
  // The mask's range joins the signed and the unsigned 32-bit ranges, as both forms are accepted
  // for the same bits.
  const std::string area_range = "lgr_area must be a whole number from -2147483648 to 4294967295";
  // The values lie just outside the range or would turn into a plausible number if converted
  // carelessly: 18446744073709551615 is 2^64 - 1, which becomes -1 as a signed 64-bit number. In
  // the last row the mask is read before the level fails, so it keeps its 8.
  const struct {
    char const* text;
    std::string says;
    uint32_t area;  // what stays read before the failure
  } rows[] = {
      {R"({"lgr_lod": 1e10})", lod_range + ": \"10000000000\"", 0xFFFFFFFF},
      {R"({"lgr_lod": 2147483648})", lod_range + ": \"2147483648\"", 0xFFFFFFFF},
      {R"({"lgr_lod": -2147483649})", lod_range, 0xFFFFFFFF},
      {R"({"lgr_lod": 1.5})", lod_range + ": \"1.5\"", 0xFFFFFFFF},
      {R"({"lgr_lod": 1e300})", lod_range, 0xFFFFFFFF},
      {R"({"lgr_lod": 18446744073709551615})", lod_range, 0xFFFFFFFF},
      {R"({"lgr_area": 4294967296})", area_range + ": \"4294967296\"", 0xFFFFFFFF},
      {R"({"lgr_area": -2147483649})", area_range, 0xFFFFFFFF},
      {R"({"lgr_area": 8, "lgr_lod": 2147483648})", lod_range, 8},
  };
  for (auto const& r : rows) {
    reports.clear();
    ::testing::internal::CaptureStderr();
    const config_t c = read(r.text);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.lgr_lod, lgr_lod_error) << r.text;
    EXPECT_EQ(c.lgr_area, r.area) << r.text;
    ASSERT_EQ(reports.size(), 1u) << r.text;
    EXPECT_NE(reports[0].message.find(r.says), std::string::npos) << reports[0].message;
    EXPECT_NE(err.find(r.says), std::string::npos) << err;
    // One newline means one line on stderr for one failure.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// The file is hand-edited text: nesting is bounded while it is parsed, and a NUL byte ends nothing.
TEST_F(config_fixture, deep_nesting_and_a_nul_byte_are_parse_errors) {
  // The outer object is the first level and the 63 arrays make 64, the deepest nesting accepted.
  // One more array makes 65 and is refused.
  const std::string deep64 = R"({"lgr_file": "stdout", "x": )" + std::string(63, '[') + std::string(63, ']') + "}";
  // The last text needs its explicit length: 22 characters of valid JSON, the NUL and three braces
  // make 26. Built without it, the string would end at the NUL and parse without error.
  const struct {
    std::string text;
    bool read;
  } rows[] = {
      {deep64, true},
      {R"({"lgr_file": "stdout", "x": )" + std::string(64, '[') + std::string(64, ']') + "}", false},
      {std::string(100000, '[') + std::string(100000, ']'), false},
      {std::string("{\"lgr_file\": \"stdout\"}\0{{{", 26), false},
  };
  for (auto const& r : rows) {
    reports.clear();
    ::testing::internal::CaptureStderr();
    const config_t c = read(r.text);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Failures print the length and not the text, which can be 200000 characters long.
    EXPECT_EQ(c.lgr_file, r.read ? "stdout" : "") << r.text.size();
    EXPECT_EQ(reports.size(), r.read ? 0u : 1u) << r.text.size();
    if (!r.read) {
      EXPECT_NE(err.find("it says: [json.exception.parse_error.101]"), std::string::npos) << err;
    }
  }
}

// Whatever sits under the name, the read returns at once: a FIFO without a writer, a link to an
// endless device and a file too large to be a configuration are refused unread, like a file that
// does not parse.
TEST_F(config_fixture, what_is_no_small_regular_file_is_reported_and_never_read) {
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that simply
  // opened the path would hang here.
  auto fifo = [this] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
  auto zero = [this] { std::filesystem::create_symlink("/dev/zero", path); };
  // Begins with a valid object and is then extended to 100 MiB, so a reader that stopped after the
  // first object would wrongly return "stdout".
  auto large = [this] {
    std::ofstream(path, std::ios::binary) << R"({"lgr_file": "stdout"})";
    std::filesystem::resize_file(path, 100u << 20);
  };
  auto just_over = [this] { std::ofstream(path, std::ios::binary) << std::string(config_t::config_size_max + 1, ' '); };
  const std::function<void()> makers[] = {fifo, zero, large, just_over};
  for (auto const& make : makers) {
    // Each maker needs the name free. For the link, this removes the link and not the device
    // behind it.
    std::filesystem::remove(path);
    make();
    reports.clear();
    ::testing::internal::CaptureStderr();
    const config_t c = read_path();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.lgr_file, "");
    EXPECT_EQ(c.lgr_file_folder, "/logs/tarnel/");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].title, "Config read error!");
    EXPECT_NE(reports[0].message.find("it says : not a regular file of at most 1048576 bytes"), std::string::npos)
        << reports[0].message;
    EXPECT_NE(err.find("config_t::read_from_file exception during reading file: " + path), std::string::npos) << err;
  }
  std::filesystem::remove(path);
  // At the bound it is read.
  const config_t c = read(R"({"lgr_file": "stdout"})" + std::string(config_t::config_size_max - 22, ' '));
  EXPECT_EQ(c.lgr_file, "stdout");
}

// Called directly, read_from_js lets the library's exception out; turning it into a report is left
// to read_from_file.
TEST(config, read_from_js_names_the_non_object) {
  config_t c;
  try {
    config_t::read_from_js(c, nlohmann::json::array());
    FAIL() << "no exception";
  } catch (nlohmann::json::type_error const& e) {
    EXPECT_NE(std::string(e.what()).find("cannot use value() with array"), std::string::npos) << e.what();
  }
}

}  // namespace
