/*
 * Tests the logger through what ends up in its files and on the standard streams. The logger is
 * one state for the whole process: each lgr_init replaces the filter and the outputs of the test
 * before, which is why the order matters for the first test and why many tests finish by
 * initialising with empty paths. A typical test initialises with a temporary file, logs some
 * lines, flushes them with lgr_sync or an error line, and compares the text read back.
 */
#include "shared/lgr.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::string temp_path(const std::string& name) {
  // The process id keeps test programs that run at the same time out of each other's files.
  return (std::filesystem::temp_directory_path() / ("tarnel_lgr_" + std::to_string(getpid()) + "_" + name)).string();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Without announce the file stays empty until a line passes the filter, which the tests that check
// for an empty file rely on.
void init_file(const std::string& path, lgr_lod_e lod, uint32_t area, bool announce = false) {
  lgr_init({path, "", lod, area, announce});
}

}  // namespace

// Must stay the first test of the program: the state before any lgr_init.
TEST(lgr, writes_nothing_before_init) {
  EXPECT_EQ(lgr_struct_for_dll_init()->out1, nullptr);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  lgr_err(lgr_area_all, "nobody hears this %d", 1);
  lgr(lgr_area_all, lgr_lod_death, "nor this");
  lgr_sync();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The filter lets even debug lines through before any init; the silence comes from the missing
  // output.
  EXPECT_TRUE(lgr_has_area_and_lod(lgr_area_audio, lgr_lod_debug));
}

TEST(lgr, filter_table) {
  struct row_t {
    uint32_t mask;
    int32_t threshold;
    uint32_t area;
    lgr_lod_e lod;
    bool written;
  };
  // A line is written when its level is not above the threshold and its area shares at least one
  // bit with the mask. With threshold 2, a message (2) passes and a debug line (3) does not;
  // threshold -1 stops even death (0). A line for rpc and posix together passes a mask of posix
  // alone.
  const row_t rows[] = {
      {0xFFFFFFFF, 3, lgr_area_audio, lgr_lod_debug, true},
      {0xFFFFFFFF, 2, lgr_area_audio, lgr_lod_debug, false},
      {0xFFFFFFFF, 2, lgr_area_audio, lgr_lod_message, true},
      {0xFFFFFFFF, 1, lgr_area_audio, lgr_lod_error, true},
      {0xFFFFFFFF, 0, lgr_area_audio, lgr_lod_error, false},
      {0xFFFFFFFF, 0, lgr_area_audio, lgr_lod_death, true},
      {0xFFFFFFFF, -1, lgr_area_audio, lgr_lod_death, false},
      {0xFFFFFFFF, 4, lgr_area_audio, lgr_lod_debug, true},
      {lgr_area_ui, 3, lgr_area_audio, lgr_lod_error, false},
      {lgr_area_ui, 3, lgr_area_ui, lgr_lod_error, true},
      {lgr_area_posix, 3, lgr_area_rpc | lgr_area_posix, lgr_lod_error, true},
      {lgr_area_rpc, 3, 0x68, lgr_lod_error, false},
      {0, 4, lgr_area_all, lgr_lod_death, false},
  };
  const std::string path = temp_path("filter");
  for (const auto& r : rows) {
    // Each init truncates the file, so a line written for one row cannot count for the next.
    init_file(path, static_cast<lgr_lod_e>(r.threshold), r.mask);
    lgr(r.area, r.lod, "line");
    // Lines below error level stay buffered; without the flush an accepted line could look like a
    // rejected one.
    lgr_sync();
    EXPECT_EQ(!read_file(path).empty(), r.written)
        << "mask " << std::hex << r.mask << " threshold " << r.threshold << " area " << r.area << " lod " << r.lod;
  }
  std::filesystem::remove(path);
}

TEST(lgr, line_formats) {
  const std::string path = temp_path("format");
  init_file(path, lgr_lod_debug, lgr_area_all, true);
  lgr_err(lgr_area_audio, "value %d", 42);
  lgr_msg(lgr_area_rpc | lgr_area_posix, "%s", "rpc");
  lgr_dbg(lgr_area_ui, "ui");
  lgr_sync();
  // The area is printed in hex with at least four digits, so 8 becomes 0008 while 1000020 keeps
  // its seven. The announcement carries the level dth whatever the threshold is. As regex_match
  // has to cover the whole text, an extra line would fail too.
  const std::regex expected(
      "ffffffff dth [0-9]{16}: Logger created: area: ffffffff, lod: dbg, time: [0-9]+\n"
      "0008 err [0-9]{16}: value 42\n"
      "1000020 msg [0-9]{16}: rpc\n"
      "0010 dbg [0-9]{16}: ui\n");
  const std::string text = read_file(path);
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  std::filesystem::remove(path);
}

TEST(lgr, long_texts_are_written_whole) {
  const std::string path = temp_path("long");
  // 1023 characters and a terminating null fill 1024 bytes exactly; the lengths lie just below, at
  // and just above that boundary, and one far beyond it.
  for (size_t length : {size_t{1022}, size_t{1023}, size_t{1024}, size_t{70000}}) {
    init_file(path, lgr_lod_debug, lgr_area_all);
    const std::string text(length, 'x');
    lgr_err(lgr_area_audio, "%s", text.c_str());
    const std::string line = read_file(path);
    // Nine characters of area and level, 16 digits and ": " make 27. With the newline, a text of
    // 1022 gives a line of 1050.
    const size_t prefix = std::string("0008 err 0000000000000000: ").size();
    ASSERT_EQ(line.size(), prefix + length + 1) << length;
    EXPECT_EQ(line.substr(prefix, length), text);
  }
  std::filesystem::remove(path);
}

TEST(lgr, second_output_is_opened_but_never_written) {
  const std::string path = temp_path("second");
  { std::ofstream(path) << "old content"; }
  lgr_init({"stdout", path, lgr_lod_debug, lgr_area_all, true});
  // Capturing starts after the init, so the announcement is not part of the captured text.
  testing::internal::CaptureStdout();
  lgr_err(lgr_area_audio, "to stdout");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("to stdout\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(path));
  // Opening the second path truncated the old content, and the logged line did not go there.
  EXPECT_EQ(read_file(path), "");
  // Initialising with empty paths makes the logger let go of the file before it is deleted.
  lgr_init({"", "", lgr_lod_debug, lgr_area_all, false});
  std::filesystem::remove(path);
}

TEST(lgr, error_lines_flush_and_reinit_truncates) {
  const std::string path = temp_path("flush");
  init_file(path, lgr_lod_debug, lgr_area_all);
  lgr_msg(lgr_area_audio, "buffered");
  EXPECT_EQ(read_file(path), "") << "a message line is not flushed";
  // Flushing the error line also pushes out the message buffered before it, so both appear in one
  // read.
  lgr_err(lgr_area_audio, "flushed");
  const std::string text = read_file(path);
  EXPECT_NE(text.find("buffered"), std::string::npos);
  EXPECT_NE(text.find("flushed"), std::string::npos);
  init_file(path, lgr_lod_debug, lgr_area_all);
  EXPECT_EQ(read_file(path), "") << "the same path is truncated again";
  lgr_init({"", "", lgr_lod_debug, lgr_area_all, false});
  std::filesystem::remove(path);
}

TEST(lgr, unopenable_path_gives_no_output) {
  lgr_init({"/nonexistent-folder/x/log.txt", "", lgr_lod_debug, lgr_area_all, true});
  // A path that cannot be opened leaves no output at all, unlike the non-regular files tested
  // below, which fall back to standard error. The call after it must cope with the null output.
  EXPECT_EQ(lgr_struct_for_dll_init()->out1, nullptr);
  lgr_err(lgr_area_audio, "goes nowhere");
}

// A FIFO without a reader would block the open for ever; a FIFO, a device or a folder is refused
// with one line on standard error, and the lines go to standard error instead.
TEST(lgr, a_log_file_that_is_not_a_regular_file_goes_to_standard_error) {
  const std::string fifo = temp_path("fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    ::testing::internal::CaptureStderr();
    // The init runs inside the capture because the refusal is reported during the init itself.
    init_file(path, lgr_lod_error, lgr_area_all);
    lgr_err(lgr_area_all, "after the refusal");
    lgr_sync();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("lgr_init: log file " + path + " is not a regular file, logging to standard error\n"),
              std::string::npos) << err;
    EXPECT_NE(err.find("after the refusal"), std::string::npos) << err;
    EXPECT_EQ(lgr_struct_for_dll_init()->out1, stderr);
  }
  init_file("", lgr_lod_error, lgr_area_all);
  ::unlink(fifo.c_str());
}

// A child process spawned by the host must not inherit the log file.
TEST(lgr, the_log_file_is_close_on_exec) {
  const std::string path = temp_path("cloexec.txt");
  init_file(path, lgr_lod_error, lgr_area_all);
  FILE* out = lgr_struct_for_dll_init()->out1;
  ASSERT_NE(out, nullptr);
  EXPECT_NE(::fcntl(fileno(out), F_GETFD) & FD_CLOEXEC, 0);
  // The file must also be left in blocking mode.
  EXPECT_EQ(::fcntl(fileno(out), F_GETFL) & O_NONBLOCK, 0);
  init_file("", lgr_lod_error, lgr_area_all);
  std::filesystem::remove(path);
}

TEST(lgr, text_conversions) {
  EXPECT_STREQ(lgr_lod_str(-1), "no");
  EXPECT_STREQ(lgr_lod_str(0), "dth");
  EXPECT_STREQ(lgr_lod_str(3), "dbg");
  EXPECT_STREQ(lgr_lod_str(4), "");
  EXPECT_STREQ(lgr_lod_str(-2), "");
  // Names are matched with their case, and unknown text gives 4. That is one above debug, so as a
  // threshold it lets every level through, as the filter table shows.
  const std::pair<const char*, int> lods[] = {{"no", -1}, {"dth", 0}, {"death", 0}, {"err", 1},  {"error", 1},
                                              {"msg", 2}, {"message", 2}, {"dbg", 3}, {"debug", 3}, {"Debug", 4},
                                              {"", 4}};
  for (const auto& [text, lod] : lods) EXPECT_EQ(lgr_lod_from_str(text), lod) << text;
  // Here the area is padded to eight digits after 0x, unlike the four-digit minimum in the log
  // lines.
  EXPECT_EQ(lgr_area_str(0x1000020), "0x01000020");
  EXPECT_EQ(lgr_area_str(0xFFFFFFFF), "0xffffffff");
  // Text without the 0x prefix or without valid digits gives 0, an area mask that lets no line
  // through.
  const std::pair<const char*, uint32_t> areas[] = {
      {"0x1000020", 0x1000020}, {"0xffffffff", 0xFFFFFFFF}, {"32", 0}, {"0x", 0}, {"0xzz", 0}, {"", 0}};
  for (const auto& [text, area] : areas) EXPECT_EQ(lgr_area_from_str(text), area) << text;
}

// Three threads log while the output is switched between two files: every line lands whole in
// one of them, and each writer's lines reach the file opened last.
TEST(lgr, reinit_while_other_threads_log) {
  const std::string path_a = temp_path("race_a");
  const std::string path_b = temp_path("race_b");
  std::atomic<bool> stop{false};
  std::atomic<long> written[3] = {};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([&, t] {
      while (!stop.load()) {
        lgr_msg(lgr_area_audio, "writer %d", t);
        ++written[t];
      }
    });
  // The last round has i = 199, which is odd, so path_a is opened last. That init also truncates
  // it, so what it holds at the end was written after the final switch.
  for (int i = 0; i < 200; ++i) init_file(i % 2 ? path_a : path_b, lgr_lod_debug, lgr_area_all);
  // Each writer writes a line begun after the last switch (the first count may end a line begun
  // before it).
  for (auto& w : written) {
    const long before = w.load();
    while (w.load() < before + 2) std::this_thread::yield();
  }
  stop = true;
  for (auto& w : writers) w.join();
  // Message lines are not flushed one by one; this init releases path_a, so the reads below see
  // its complete content.
  lgr_init({"", "", lgr_lod_debug, lgr_area_all, false});
  // "0008 msg <16 digits>: writer <t>", checked by hand: the files hold many lines.
  auto whole = [](const std::string& l) {
    // Nine characters of area and level, 16 digits, nine of ": writer " and one digit make 35. The
    // digits therefore start at 9, the second text at 25, and the writer's number is at 34.
    return l.size() == 35 && l.compare(0, 9, "0008 msg ") == 0 && l.compare(25, 9, ": writer ") == 0 &&
           std::all_of(l.begin() + 9, l.begin() + 25, [](char c) { return c >= '0' && c <= '9'; }) && l[34] >= '0' &&
           l[34] <= '2';
  };
  for (const std::string& path : {path_a, path_b}) {
    std::istringstream in(read_file(path));
    for (std::string l; std::getline(in, l);) ASSERT_TRUE(whole(l)) << path << ": " << l;
  }
  const std::string last = read_file(path_a);
  // Each writer must show up in the file opened last; one still holding the earlier output would
  // be missing here.
  for (const char* w : {"writer 0\n", "writer 1\n", "writer 2\n"}) EXPECT_NE(last.find(w), std::string::npos) << w;
  std::filesystem::remove(path_a);
  std::filesystem::remove(path_b);
}
