#pragma once
// Runs a program of the build as a child with no standard input and its standard error captured;
// kills it after `limit` (a program that never ends is a failure, not a wait for ctest's time-out).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct child_run_t {
  int status = -1;  // exit code, or -1 for a signal or a kill at the limit
  std::string err;
  long max_rss_kb = 0;  // the largest resident size of any child waited for so far
};

inline child_run_t run_child(std::vector<std::string> args, std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::string const err_path = "/tmp/tarnel_child_" + std::to_string(::getpid()) + ".err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  child_run_t r;
  pid_t pid = -1;
  int const spawned = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return r;
  auto const t0 = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() - t0 > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  rusage usage{};
  if (::getrusage(RUSAGE_CHILDREN, &usage) == 0) r.max_rss_kb = usage.ru_maxrss;
  std::ifstream in(err_path);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  ::unlink(err_path.c_str());
  return r;
}
