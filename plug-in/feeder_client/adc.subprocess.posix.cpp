// The POSIX feeder launch: a socket pair and posix_spawn of the executable beside the plug-in's
// library. Every descriptor is close-on-exec, so a child spawned by another thread of the host
// never inherits the channel; the feeder gets exactly 0, 1 (the channel) and 2, whatever else the
// host has open.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "plug-in/feeder_client/adc.namespace.h"
#include "plug-in/feeder_client/adc.subprocess.h"
#include "shared/ipc/unix_domain_connection.h"
#include "shared/lgr.h"

ADC_NAMESPACE_BEGIN

extern char** environ;

namespace {

std::mutex g_path_mutex;
std::string g_path_for_tests;

std::string library_folder() {
  Dl_info info{};
  std::string file;
  if (dladdr(reinterpret_cast<void*>(&adm_subprocess_launch), &info) != 0 && info.dli_fname != nullptr)
    file = info.dli_fname;
  // The main program (a test, or a host that links the client statically) is named by its argv[0]
  // or not at all; the kernel's link names it exactly.
  if (file.find('/') == std::string::npos) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    file.assign(buf, static_cast<size_t>(n));
  }
  char real[PATH_MAX];
  if (::realpath(file.c_str(), real) != nullptr) file = real;
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// Keeps a descriptor clear of 0, 1 and 2, so that the child's dup2 onto them always makes a fresh
// descriptor without close-on-exec (a host that closed its standard input would otherwise hand
// the pair's first end out as 0).
int above_stdio(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

void close_fd(int& fd) {
  if (fd != -1) ::close(fd);
  fd = -1;
}

}  // namespace

std::string adm_feeder_path() {
  {
    std::lock_guard<std::mutex> lock(g_path_mutex);
    if (!g_path_for_tests.empty()) return g_path_for_tests;
  }
  static const std::string path = [] {
    const std::string folder = library_folder();
    return folder.empty() ? std::string() : folder + "/tarnel-feeder";
  }();
  return path;
}

void adm_subprocess_set_feeder_path_for_tests(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_path_mutex);
  g_path_for_tests = path;
}

std::shared_ptr<adm_subprocess_cx_t> adm_subprocess_launch() {
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    lgr_err(lgr_area_rpc, "adm_subprocess_launch - cannot create a socketpair errno: %s", std::strerror(errno));
    return {};
  }
  pair[0] = above_stdio(pair[0]);
  pair[1] = above_stdio(pair[1]);
  if (pair[0] == -1 || pair[1] == -1) {
    lgr_err(lgr_area_rpc, "adm_subprocess_launch - cannot create a socketpair errno: %s", std::strerror(errno));
    close_fd(pair[0]);
    close_fd(pair[1]);
    return {};
  }

  auto cx = std::make_shared<adm_subprocess_cx_t>();
  cx->plugin_fd = pair[0];
  cx->feeder_fd = pair[1];
  cx->plugin_con = std::make_shared<ipc::udcon_t>(pair[0]);

  const std::string path = adm_feeder_path();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, cx->feeder_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, cx->feeder_fd, 1);
  // The child gets its standard input, output and error and nothing else: descriptors of the host
  // (or of libraries in it) that lack close-on-exec must not reach the feeder.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};

  pid_t pid = -1;
  const int rc = path.empty() ? ENOENT : ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    lgr_err(lgr_area_rpc | lgr_area_audio, "adm_subprocess_launch - cannot launch subprocess: %s, errno: %s",
            path.c_str(), std::strerror(rc));
    return {};  // the destructor closes both ends
  }
  cx->pid = pid;
  lgr_msg(lgr_area_rpc | lgr_area_audio, "adm_subprocess_launch this process with pid: %d created clild one with pid: %d at path: %s",
          static_cast<int>(::getpid()), static_cast<int>(pid), path.c_str());
  close_fd(cx->feeder_fd);
  return cx;
}

int adm_subprocess_reap(int pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r == -1) {
      if (errno == EINTR) continue;
      return -1;  // not our child: nothing to wait for, and nothing of ours to kill
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  lgr_err(lgr_area_rpc | lgr_area_audio, "adm_subprocess_cx_t, the feeder with pid: %d did not end within %lld ms, killing it",
          pid, static_cast<long long>(limit.count()));
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return -1;
  }
  return status;
}

adm_subprocess_cx_t::~adm_subprocess_cx_t() {
  if (pid != -1) {
    const int status = adm_subprocess_reap(pid, wait_limit);
    if (status != -1 && WIFEXITED(status))
      lgr_msg(lgr_area_rpc | lgr_area_audio, "adm_subprocess_cx_t, the feeder with pid: %d ended with exit code: %d", pid,
              WEXITSTATUS(status));
    else if (status != -1 && WIFSIGNALED(status))
      lgr_msg(lgr_area_rpc | lgr_area_audio, "adm_subprocess_cx_t, the feeder with pid: %d ended by signal: %d", pid,
              WTERMSIG(status));
    pid = -1;
  }
  endpoint.reset();
  plugin_con.reset();
  plugin_fd = -1;
  close_fd(feeder_fd);
}

ADC_NAMESPACE_END
