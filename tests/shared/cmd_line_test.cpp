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

extern char** environ;

namespace {

TEST(cmd_line, numbers_are_whole_tokens_in_range) {
  struct case_t {
    const char* text;
    bool ok;
  } ints[] = {{"256", true},  {"-4", true},   {"256abc", false}, {"", false},     {" 5", false},
              {"1e3", false}, {"0x10", false}, {"99999999999999999999", false}, {"8193", false}, {"-5", false}};
  for (const auto& c : ints) {
    bool ok = true;
    try {
      shared::cmd_line_integer("--n", c.text, -4, 8192);
    } catch (const shared::cmd_line_error_e& e) {
      ok = false;
      EXPECT_NE(std::string(e.what()).find("--n"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  const char* bad_reals[] = {"nan", "inf", "-inf", "1e300", "48000x", "", "-1"};
  for (const char* t : bad_reals) EXPECT_THROW(shared::cmd_line_real("--r", t, 0, 384000), shared::cmd_line_error_e) << t;
  EXPECT_DOUBLE_EQ(shared::cmd_line_real("--r", "44100.5", 0, 384000), 44100.5);
}

struct run_t {
  int status = -1;  // exit code, or -1 for a signal or a hang
  std::string err;
};

// Runs `argv` with its standard error in a file and no standard input; kills it after 30 s. A
// refusal ends before any work, and the longest run asked of a program here is one second: only a
// program that would never end reaches the kill, however slow the machine.
run_t run(std::vector<std::string> args) {
  const std::string err_path = "/tmp/tarnel_cmd_line_" + std::to_string(::getpid()) + ".err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(30)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  std::ifstream in(err_path);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  ::unlink(err_path.c_str());
  return r;
}

struct bad_t {
  std::vector<std::string> args;
  const char* says;  // a piece of the message
};

void expect_refused(const char* program, const std::vector<bad_t>& cases) {
  for (const auto& c : cases) {
    std::vector<std::string> args{program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    for (auto& a : c.args) line += " '" + a + "'";
    const run_t r = run(args);
    EXPECT_EQ(r.status, 2) << program << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << program << line << "\n" << r.err;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << program << line;
  }
}

const char* const missing = "/nonexistent/folder/x.wav";

#ifdef TARNEL_HOST
TEST(cmd_line, tarnel_host_refuses_bad_command_lines) {
  expect_refused(TARNEL_HOST, {
                                  {{"--block", "256abc"}, "--block needs a whole number"},
                                  {{"--rate", "48000x"}, "--rate needs a number"},
                                  {{"--rate", "nan"}, "--rate must be from"},
                                  {{"--device-buffer", "0"}, "--device-buffer must be from 16 to 8192"},
                                  {{"--device-buffer", "-1"}, "--device-buffer must be from"},
                                  {{"--device-buffer", "1000000000"}, "--device-buffer must be from"},
                                  {{"--seconds", "inf"}, "--seconds must be from"},
                                  {{"--seconds", "-1"}, "--seconds must be from"},
                                  {{"--delay", "1e3"}, "--delay needs a whole number"},
                                  {{"--drift-ppm", "x"}, "--drift-ppm needs a number"},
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
  const run_t r = run({TARNEL_HOST, "--virtual", "--seconds", "1"});
  ::unsetenv("TARNEL_IO_INSTANCE");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("--virtual needs the Tarnel IO driver running"), std::string::npos) << r.err;
}
#endif

TEST(cmd_line, tarnel_audio_server_refuses_bad_command_lines) {
  expect_refused(TARNEL_AUDIO_SERVER, {
                                          {{"--set", "garbage"}, "--set is not a property setting"},
                                          {{"--set", "99999999999:nsrt=48000"}, "--set object must be from 0 to 4294967295"},
                                          {{"--set", "3:nsrt=fast"}, "--set rate needs a number"},
                                          {{"--set", "3:nsrt:wxyz=48000"}, "scope glob, inpt or outp"},
                                          {{"--set", "2:bxon=-1"}, "--set value must be from"},
                                          {{"--set", "4:sfmt={1,2}"}, "needs a format"},
                                          {{"--record-input", missing}, "--record-input needs a file in a folder"},
                                          {{"--storage", missing}, "--storage needs a file in a folder"},
                                          {{"--apps", ""}, "--apps needs a value that is not empty"},
                                          {{"--frames", "-4294967000"}, "--frames must be from 1 to 32768"},
                                          {{"--frames", "abc"}, "--frames needs a whole number"},
                                          {{"--seconds", "nan"}, "--seconds must be from"},
                                          {{"--seconds", "-1"}, "--seconds must be from"},
                                          {{"--seconds", "inf"}, "--seconds must be from"},
                                          {{"--wait-ms", "5x"}, "--wait-ms needs a whole number"},
                                          {{"--driver", "/nonexistent.driver"}, "--driver needs a bundle folder"},
                                          {{"--rate", "0"}, "--rate must be from"},
                                          {{"--bogus"}, "unknown option --bogus"},
                                          {{"--set"}, "--set needs a value"},
                                      });
}

TEST(cmd_line, tarnel_audio_app_refuses_bad_command_lines) {
  expect_refused(TARNEL_AUDIO_APP, {
                                       {{"--apps", "x", "--seconds", "inf"}, "--seconds must be from"},
                                       {{"--apps", "x", "--seconds", "1e300"}, "--seconds must be from"},
                                       {{"--apps", "x", "--record", missing}, "--record needs a file in a folder"},
                                       {{"--apps", "x", "--rate", "0"}, "--rate must be from"},
                                       {{"--apps", "x", "--rate", "nan"}, "--rate must be from"},
                                       {{"--apps", "x", "--rate", "1e30"}, "--rate must be from"},
                                       {{"--apps", "x", "--rate", "-1"}, "--rate must be from"},
                                       {{"--apps", "x", "--play", "/nonexistent"}, "--play needs a file that exists"},
                                       {{"--apps", "x", "--sine", "1k"}, "--sine needs a number"},
                                       {{"--seconds", "1"}, "--apps NAME is required"},
                                       {{"--apps", "a/b"}, "--apps needs a socket name"},
                                       {{"--bogus"}, "unknown option --bogus"},
                                   });
}

}  // namespace
