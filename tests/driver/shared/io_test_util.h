#pragma once
// Helpers of the IO tests: driving IO cycles directly, and test clients in child processes.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "driver/shared/tarnel_io_data.h"
#include "stand-in/audio_server/as_harness.h"
#include "tests/driver/shared/io_cycle.h"

namespace iotest {

struct client_t {
  pid_t pid = -1;
  std::string log;
  ~client_t() { finish(); }
  void kill_now() {
    if (pid > 0) ::kill(pid, SIGKILL);
    finish();
  }
  // True once the client has ended (reaped here).
  bool exited() {
    if (pid <= 0) return true;
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return true;
    }
    return false;
  }
  void finish() {
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::ifstream f(log);
    for (std::string l; std::getline(f, l);) v.push_back(l);
    return v;
  }
};

// Starts the test client with `args` and waits for its "connected" (or "locked") line.
inline bool start_client(client_t& c, std::vector<std::string> args, const std::string& log = "") {
  if (!log.empty()) {
    args.push_back("--log");
    args.push_back(log);
  }
  c.log = log;
  int p[2];
  if (pipe(p) != 0) return false;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    std::vector<char*> argv{const_cast<char*>(TARNEL_IO_TEST_CLIENT)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(TARNEL_IO_TEST_CLIENT, argv.data());
    _exit(127);
  }
  close(p[1]);
  char buf[64] = {};
  size_t got = 0;
  while (got < sizeof buf - 1) {
    const ssize_t r = read(p[0], buf + got, 1);
    if (r <= 0 || buf[got] == '\n') break;
    ++got;
  }
  close(p[0]);
  return std::string(buf).rfind("connected", 0) == 0 || std::string(buf).rfind("locked", 0) == 0;
}

}  // namespace iotest
