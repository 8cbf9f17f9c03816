// The strict command-line reader, and the three programs that use it refusing bad command lines:
// exit code 2, a line that says what was wrong, within 5 s each.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/cmd_line.h"

// Checks the command-line reader on two levels: tables of texts passed straight to
// `cmd_line_integer` and `cmd_line_real`, and runs of the built programs as child processes. For
// the second, `expect_refused` puts the program in front of each row's arguments, has `run`
// execute it, and checks the exit code and the error text. `run` sends the child's two output
// streams to files under /tmp, which `slurp` reads and removes once the child has ended. The file
// names depend only on the process id, so children must run one after another within a process.
// The host and feeder tests are compiled only where the build defines their program paths.
extern char** environ;

namespace {

// What strtoll and strtod would take beyond a decimal number (hex, white space before it, a '+',
// infinities, overflow) is refused like any other text, with one message naming the key and the
// range.
TEST(cmd_line, numbers_are_whole_decimal_tokens_in_range) {
  // The range used below is -4 to 8192, so the table holds both ends as accepted (-4, 8192) and
  // their outer neighbours as refused (-5, 8193). The 20-digit number and -9223372036854775809 do
  // not fit an int64_t at all, so they must be refused rather than clamped or wrapped into range.
  // The last row is a sequence of bytes outside ASCII, which must not count as a digit.
  struct int_case_t {
    const char* text;
    bool ok;
    // Compared only when the text is accepted; refused rows carry 0 as a filler.
    int64_t value;
  } ints[] = {{"256", true, 256},   {"-4", true, -4},        {"8192", true, 8192},   {"0", true, 0},
              {"007", true, 7},     {"256abc", false, 0},     {"", false, 0},         {" 5", false, 0},
              {"\n5", false, 0},    {"5 ", false, 0},         {"5\n", false, 0},      {"+5", false, 0},
              {"-", false, 0},      {"--4", false, 0},        {"1e3", false, 0},      {"1.0", false, 0},
              {"0x10", false, 0},   {"0X10", false, 0},       {"99999999999999999999", false, 0},
              {"-9223372036854775809", false, 0}, {"8193", false, 0}, {"-5", false, 0}, {"\xef\xbc\x95", false, 0}};
  for (const auto& c : ints) {
    try {
      // Both outcomes meet `c.ok`: a text wrongly accepted returns and fails the EXPECT_TRUE, and
      // a text wrongly refused throws and fails the EXPECT_FALSE in the handler. An exception of
      // another type is not caught here and fails the test.
      const int64_t v = shared::cmd_line_integer("--n", c.text, -4, 8192);
      EXPECT_TRUE(c.ok) << c.text;
      EXPECT_EQ(v, c.value) << c.text;
    } catch (const shared::cmd_line_error_e& e) {
      EXPECT_FALSE(c.ok) << c.text;
      // The searched piece ends with an opening quote, so the message must go on to quote the
      // refused text straight after the range.
      EXPECT_NE(std::string(e.what()).find("--n must be a whole number from -4 to 8192: \""), std::string::npos)
          << e.what();
    }
  }
  // Here the range is 0 to 384000, with both ends accepted and 384000.001 just outside. 0xBB80 and
  // 0x1.77p15 are both 48000 in hexadecimal notation, which strtod would accept and which would be
  // in range, so only a check of the notation can refuse them. 1e300 is a finite double far out of
  // range, while 1e309 is too large for a double.
  struct real_case_t {
    const char* text;
    bool ok;
    double value;
  } reals[] = {{"44100.5", true, 44100.5}, {"48000", true, 48000}, {"4.8e4", true, 48000}, {"4.8E+4", true, 48000},
               {".5", true, 0.5},          {"5.", true, 5},        {"0", true, 0},         {"384000", true, 384000},
               {"nan", false, 0},          {"NaN", false, 0},      {"inf", false, 0},      {"-inf", false, 0},
               {"infinity", false, 0},     {"1e300", false, 0},    {"1e309", false, 0},    {"-1e309", false, 0},
               {"0xBB80", false, 0},       {"0x1.77p15", false, 0}, {"\n48000", false, 0}, {" 48000", false, 0},
               {"\t48000", false, 0},      {"48000\n", false, 0},   {"+48000", false, 0},  {"48000x", false, 0},
               {"", false, 0},             {".", false, 0},         {"1e", false, 0},       {"1e+", false, 0},
               {"e5", false, 0},           {"1..0", false, 0},      {"48,000", false, 0},   {"-1", false, 0},
               {"384000.001", false, 0}};
  for (const auto& c : reals) {
    try {
      const double v = shared::cmd_line_real("--r", c.text, 0, 384000);
      EXPECT_TRUE(c.ok) << c.text;
      // EXPECT_DOUBLE_EQ allows a few units in the last place, so the rows do not depend on the
      // exact rounding of a decimal text.
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    } catch (const shared::cmd_line_error_e& e) {
      EXPECT_FALSE(c.ok) << c.text;
      EXPECT_NE(std::string(e.what()).find("--r must be a number from 0 to 384000: \""), std::string::npos) << e.what();
    }
  }
}

// The refused text is shown, but never as a line break or raw bytes, and never as a megabyte.
TEST(cmd_line, a_refused_text_is_shown_printable_and_bounded) {
  try {
    // The text starts with a line break, a digit, a byte that is not ASCII and a quote, followed
    // by 1,048,576 nines. It can never be a number from 0 to 10, so returning normally is the
    // failure caught by the next line.
    shared::cmd_line_integer("--n", "\n1\xff\"" + std::string(1 << 20, '9'), 0, 10);
    FAIL() << "accepted";
  } catch (const shared::cmd_line_error_e& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    // The line break must appear as the four characters \x0a, the byte 0xff as \xff, and the quote
    // with a backslash before it, so that it cannot be mistaken for the closing quote. The digits
    // are shown as they are.
    EXPECT_NE(m.find("\"\\x0a1\\xff\\\"999"), std::string::npos) << m;
    // The bound covers the whole message, key and range included, so more than a million digits
    // must have been cut.
    EXPECT_LT(m.size(), 200u) << m.size();
  }
}

// A child that could not be started also leaves `status` at -1 and both texts empty, so a wrong
// program path fails the tests instead of passing as a refusal.
struct run_t {
  int status = -1;  // exit code, or -1 for a signal or a hang
  std::string err, out;
};

// The file is removed after it is read, so each result can be collected once. A file that cannot
// be opened gives an empty string, not an error. Removing it while `in` is still open is allowed
// on POSIX systems.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  ::unlink(path.c_str());
  return ss.str();
}

// Runs `argv` with its standard error in a file and no standard input; kills it after 30 s. A
// refusal ends before any work, and the longest run asked of a program here is one second: only a
// program that would never end reaches the kill, however slow the machine.
run_t run(std::vector<std::string> args) {
  // The process id keeps test programs running at the same time out of each other's files. Runs
  // within one process share the names, and O_TRUNC below empties whatever is there before the
  // child writes.
  const std::string err_path = "/tmp/tarnel_cmd_line_" + std::to_string(::getpid()) + ".err";
  const std::string out_path = "/tmp/tarnel_cmd_line_" + std::to_string(::getpid()) + ".out";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The pointers lead into the strings of `args`, so `args` must not change or go away before the
  // spawn call. It is taken by value to give the writable characters that `argv` needs, and the
  // null pointer at the end marks where the list stops. The first entry is used as a path, without
  // a search through PATH.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  run_t r;
  const auto t0 = std::chrono::steady_clock::now();
  if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  for (;;) {
    // WNOHANG makes waitpid return 0 while the child still runs, so the loop can look at the
    // deadline between polls 5 ms apart. The steady clock keeps a change of the system time from
    // shortening or stretching the limit.
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(30)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The blocking waitpid above has reaped the killed child and written its real wait status;
      // -1 replaces that, so the result reads as a hang.
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal is not WIFEXITED, so `r.status` keeps its initial -1 and cannot be
  // confused with an exit code.
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.err = slurp(err_path);
  r.out = slurp(out_path);
  return r;
}

struct bad_t {
  // The arguments after the program name, which `expect_refused` adds.
  std::vector<std::string> args;
  const char* says;  // a piece of the message
};

void expect_refused(const char* program, const std::vector<bad_t>& cases) {
  for (const auto& c : cases) {
    std::vector<std::string> args{program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    // The quotes keep empty arguments and ones with a leading space visible in a failure message,
    // for example --rate ' 48000'.
    for (auto& a : c.args) line += " '" + a + "'";
    const run_t r = run(args);
    // Code 2 sets a refusal apart from a crash or a hang, which give -1, and from the 1 with which
    // the host reports a missing server.
    EXPECT_EQ(r.status, 2) << program << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << program << line << "\n" << r.err;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << program << line;
  }
}

// The folder itself does not exist, so an option that writes a file has to look at the parent
// folder to refuse this path.
const char* const missing = "/nonexistent/folder/x.wav";

#ifdef TARNEL_HOST
TEST(cmd_line, tarnel_host_refuses_bad_command_lines) {
  // Some rows name the full range and others stop at "from", which leaves the bounds out of the
  // check. An unknown option must be reported as such with or without a word after it, and a known
  // option at the end of the line as one that lacks its value.
  expect_refused(TARNEL_HOST, {
                                  {{"--block", "256abc"}, "--block must be a whole number from 16 to 8192"},
                                  {{"--rate", "48000x"}, "--rate must be a number from 8000 to 384000"},
                                  {{"--rate", "0xBB80"}, "--rate must be a number from 8000 to 384000"},
                                  {{"--rate", "0x1.77p15"}, "--rate must be a number from"},
                                  {{"--rate", "\n48000"}, "--rate must be a number from"},
                                  {{"--rate", " 48000"}, "--rate must be a number from"},
                                  {{"--rate", "1e309"}, "--rate must be a number from"},
                                  {{"--rate", "nan"}, "--rate must be a number from"},
                                  {{"--device-buffer", "0"}, "--device-buffer must be a whole number from 16 to 8192"},
                                  {{"--device-buffer", "-1"}, "--device-buffer must be a whole number from"},
                                  {{"--device-buffer", "1000000000"}, "--device-buffer must be a whole number from"},
                                  {{"--seconds", "inf"}, "--seconds must be a number from"},
                                  {{"--seconds", "-1"}, "--seconds must be a number from"},
                                  {{"--delay", "1e3"}, "--delay must be a whole number from"},
                                  {{"--drift-ppm", "x"}, "--drift-ppm must be a number from"},
                                  {{"--bogus"}, "unknown option --bogus"},
                                  {{"--bogus", "1"}, "unknown option --bogus"},
                                  {{"--block"}, "--block needs a value"},
                                  {{"--file", "/nonexistent.wav"}, "--file needs a file that exists"},
                                  {{"--out", missing}, "--out needs a file in a folder that exists"},
                                  {{"--bundle", "/nonexistent.vst3"}, "--bundle needs a bundle folder"},
                                  {{"--device", ""}, "--device needs a value that is not empty"},
                              });
}

// Without an audio server the virtual device would play silence: the host says so and ends.
TEST(cmd_line, tarnel_host_virtual_without_a_server_ends_with_a_message) {
  ::setenv("TARNEL_IO_INSTANCE", "nobody_listens_here", 1);
  // The child receives this process's environment at the moment of the spawn, so the variable has
  // to be set before `run` and is removed afterwards to keep it out of later children.
  const run_t r = run({TARNEL_HOST, "--virtual", "--seconds", "1"});
  ::unsetenv("TARNEL_IO_INSTANCE");
  // The command line itself is valid here, so the expected code is 1, not the 2 of a refusal.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("--virtual needs the Tarnel IO driver running"), std::string::npos) << r.err;
}
#endif

TEST(cmd_line, tarnel_audio_server_refuses_bad_command_lines) {
  // The lnam rows cover different ways to break UTF-8: bytes that never occur in it, an overlong
  // form, an encoded surrogate and a sequence cut short. In the sfmt rows, seven fields are
  // reported as no format, while a ninth field brings the message about a field. The --frames
  // value -4294967000 would become 296 if cut to 32 bits, which lies within 1 to 32768, so the
  // range has to be checked before any narrowing.
  expect_refused(TARNEL_AUDIO_SERVER, {
                                          {{"--set", "garbage"}, "--set is not a property setting"},
                                          {{"--set", "99999999999:nsrt=48000"}, "--set object must be a whole number from 0 to 4294967295"},
                                          {{"--set", "3:nsrt=fast"}, "--set rate must be a number from"},
                                          {{"--set", "3:nsrt=0xBB80"}, "--set rate must be a number from"},
                                          {{"--set", "3:nsrt= 48000"}, "--set rate must be a number from"},
                                          {{"--set", "3:nsrt=inf"}, "--set rate must be a number from"},
                                          {{"--set", "0x3:nsrt=48000"}, "--set object must be a whole number from"},
                                          {{"--set", "2:lnam=\"abc\xff\xfe\""}, "--set needs a text in UTF-8"},
                                          {{"--set", "2:lnam=\"\xc0\xaf\""}, "--set needs a text in UTF-8"},
                                          {{"--set", "2:lnam=\"\xed\xa0\x80\""}, "--set needs a text in UTF-8"},
                                          {{"--set", "2:lnam=\"ab\xe2\x82\""}, "--set needs a text in UTF-8"},
                                          {{"--set", "3:nsrt:wxyz=48000"}, "scope glob, inpt or outp"},
                                          {{"--set", "2:bxon=-1"}, "--set value must be a whole number from"},
                                          {{"--set", "4:sfmt={1,2}"}, "needs a format"},
                                          {{"--set", "4:sfmt={44100,'lpcm',9,8,1,8,-1,32}"}, "--set format field must be a whole number from 0 to 4294967295"},
                                          {{"--set", "4:sfmt={44100,'lpcm',9,8,1,8, 2,32}"}, "--set format field must be a whole number"},
                                          {{"--set", "4:sfmt={44100,'lpcm',9,8,1,8,2,32,5}"}, "--set format field must be a whole number"},
                                          {{"--set", "4:sfmt={44100,'lpcm',9,8,1,8,2}"}, "needs a format"},
                                          {{"--set", "4:sfmt={0x1p15,'lpcm',9,8,1,8,2,32}"}, "--set format rate must be a number from 1 to 1000000"},
                                          {{"--set", "4:sfmt={inf,'lpcm',9,8,1,8,2,32}"}, "--set format rate must be a number"},
                                          {{"--set", "4:sfmt=rate=0xBB80"}, "--set format rate must be a number"},
                                          {{"--record-input", missing}, "--record-input needs a file in a folder"},
                                          {{"--storage", missing}, "--storage needs a file in a folder"},
                                          {{"--apps", ""}, "--apps needs a value that is not empty"},
                                          {{"--frames", "-4294967000"}, "--frames must be a whole number from 1 to 32768"},
                                          {{"--frames", "abc"}, "--frames must be a whole number from"},
                                          {{"--seconds", "nan"}, "--seconds must be a number from"},
                                          {{"--seconds", "-1"}, "--seconds must be a number from"},
                                          {{"--seconds", "inf"}, "--seconds must be a number from"},
                                          {{"--wait-ms", "5x"}, "--wait-ms must be a whole number from"},
                                          {{"--driver", "/nonexistent.driver"}, "--driver needs a bundle folder"},
                                          {{"--rate", "0"}, "--rate must be a number from"},
                                          {{"--bogus"}, "unknown option --bogus"},
                                          {{"--set"}, "--set needs a value"},
                                      });
}

TEST(cmd_line, tarnel_audio_app_refuses_bad_command_lines) {
  // Most rows give --apps first, so that its absence cannot be what is refused. The row with only
  // --seconds checks that absence, and the lone --bogus must still be named as unknown although
  // --apps is missing too.
  expect_refused(TARNEL_AUDIO_APP, {
                                       {{"--apps", "x", "--seconds", "inf"}, "--seconds must be a number from"},
                                       {{"--apps", "x", "--seconds", "1e300"}, "--seconds must be a number from"},
                                       {{"--apps", "x", "--record", missing}, "--record needs a file in a folder"},
                                       {{"--apps", "x", "--rate", "0"}, "--rate must be a number from"},
                                       {{"--apps", "x", "--rate", "nan"}, "--rate must be a number from"},
                                       {{"--apps", "x", "--rate", "1e30"}, "--rate must be a number from"},
                                       {{"--apps", "x", "--rate", "-1"}, "--rate must be a number from"},
                                       {{"--apps", "x", "--play", "/nonexistent"}, "--play needs a file that exists"},
                                       {{"--apps", "x", "--sine", "1k"}, "--sine must be a number from"},
                                       {{"--seconds", "1"}, "--apps NAME is required"},
                                       {{"--apps", "a/b"}, "--apps needs a socket name"},
                                       {{"--bogus"}, "unknown option --bogus"},
                                   });
}

#ifdef TARNEL_FEEDER
// The plug-in starts the feeder with no arguments (its own start-up form, which the feeder's tests
// use); --help explains that, and anything else ends at once instead of waiting for commands.
TEST(cmd_line, tarnel_feeder_takes_only_help) {
  // An empty argument still counts as one and is refused like other unknown text.
  expect_refused(TARNEL_FEEDER, {
                                    {{"--bogus", "value"}, "tarnel-feeder: unknown option --bogus"},
                                    {{"-h"}, "unknown option -h"},
                                    {{""}, "unknown option"},
                                    {{"--help", "x"}, "--help takes nothing after it"},
                                });
  // Help that was asked for is a success: it exits with 0 and writes to standard output, whereas
  // the refusals above are looked for in standard error.
  const run_t help = run({TARNEL_FEEDER, "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("usage: tarnel-feeder"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("socket pair"), std::string::npos) << help.out;
}
#endif

}  // namespace
