// tarnel-host as a process, watched from outside: the X server it must not talk to is a socket of
// this test, and the feeder it must survive is killed by this test.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct host_run_t {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Starts tarnel-host with `args` and the environment plus `env`; `during(pid)` runs while it does.
template <typename F>
host_run_t run_host(std::vector<std::string> args, std::vector<std::string> env, F&& during) {
  const std::string base = "/tmp/tarnel_host_process_" + std::to_string(::getpid());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, (base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), {TARNEL_HOST, "--bundle", TARNEL_BUNDLE, "--out", base + ".wav"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    bool replaced = false;
    for (auto& mine : env) replaced |= kv.substr(0, kv.find('=')) == mine.substr(0, mine.find('='));
    if (!replaced) envs.push_back(kv);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  host_run_t r;
  if (::posix_spawn(&pid, TARNEL_HOST, &fa, nullptr, argv.data(), envp.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  during(pid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(base + ".out");
  r.err = slurp(base + ".err");
  for (const char* ext : {".out", ".err", ".wav"}) ::unlink((base + ext).c_str());
  return r;
}

int value_of(const std::string& out, const std::string& key) {
  const size_t at = out.find(key + "=");
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + key.size() + 1));
}

// The children of `pid` (its threads' children), from /proc.
std::vector<int> children_of(int pid) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(task.path() / "children");
    for (int c; f >> c;) pids.push_back(c);
  }
  return pids;
}

// A listening socket that plays an X server's display N, at its path and in the abstract
// namespace, where Xlib looks.
struct fake_x_server_t {
  int number = 0;
  int fds[2] = {-1, -1};
  std::string path;
  fake_x_server_t() {
    number = 500 + ::getpid() % 400;
    path = "/tmp/.X11-unix/X" + std::to_string(number);
    ::mkdir("/tmp/.X11-unix", 01777);
    for (int k = 0; k < 2; ++k) {
      fds[k] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      socklen_t len = sizeof addr;
      if (k == 0) {
        ::unlink(path.c_str());
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      } else {
        addr.sun_path[0] = '\0';
        std::memcpy(addr.sun_path + 1, path.c_str(), path.size());
        len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      }
      EXPECT_EQ(::bind(fds[k], reinterpret_cast<sockaddr*>(&addr), len), 0) << std::strerror(errno);
      EXPECT_EQ(::listen(fds[k], 8), 0);
    }
  }
  ~fake_x_server_t() {
    stop = true;
    if (closer.joinable()) closer.join();
    for (int fd : fds) ::close(fd);
    ::unlink(path.c_str());
  }
  // Takes every connection and closes it at once, so that a client's handshake fails instead of
  // waiting for an answer.
  void serve() {
    closer = std::thread([this] {
      while (!stop) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0) continue;
        for (int fd : fds)
          for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ++accepted, ::close(c);
      }
    });
  }
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::thread closer;
};

// The headless run never connects to the X server that DISPLAY names, nor to ":0" without one.
TEST(host_process, the_headless_run_makes_no_x_connection) {
  fake_x_server_t x;
  x.serve();
  const host_run_t r = run_host({"--seconds", "1"}, {"DISPLAY=:" + std::to_string(x.number)}, [](int) {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(x.accepted.load(), 0);
  EXPECT_GE(value_of(r.out, "true_delay_frames"), 0) << r.out;
}

// The feeder killed 1 s into a 4 s run: a new feeder serves the paths again, and the blocks lost
// are bounded by about a second (188 blocks of 256 at 48 kHz).
TEST(host_process, a_killed_feeder_costs_at_most_a_second) {
  const host_run_t quiet = run_host({"--seconds", "4"}, {}, [](int) {});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  const int base = value_of(quiet.out, "dropouts");
  // Losses of the run without the kill that the witness put on the machine leave nothing to weigh
  // the kill against.
  if (base > 0 && value_of(quiet.out, "dropouts_witnessed") >= base) {
    const size_t at = quiet.out.find("stall=");
    GTEST_SKIP() << "the run without the kill lost " << base << " blocks, all in stalls of the machine: "
                 << (at == std::string::npos ? std::string("?") : quiet.out.substr(at + 6, quiet.out.find('\n', at) - at - 6));
  }
  int killed = -1, replacement = -1;
  const host_run_t r = run_host({"--seconds", "4"}, {}, [&](int host) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const auto kids = children_of(host);
    ASSERT_EQ(kids.size(), 1u);
    killed = kids[0];
    ::kill(killed, SIGKILL);
    for (int i = 0; i < 200 && replacement <= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto now = children_of(host);
      if (now.size() == 1 && now[0] != killed) replacement = now[0];
    }
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(replacement, 0) << "no new feeder within a second";
  const int bad = value_of(r.out, "dropouts");
  std::printf("feeder killed in tarnel-host: %d bad blocks of %d, %d without the kill\n", bad, 4 * 48000 / 256, base);
  EXPECT_GT(bad, base) << r.out;  // the kill was felt
  EXPECT_LE(bad - base, 188) << r.out;
}

}  // namespace
