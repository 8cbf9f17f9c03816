// The feeder launch with stand-in executables: the channel is the child's standard input and
// output, a missing executable gives no context, a child that ignores the exit command is killed
// after the wait limit and reaped.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "plug-in/feeder_client/adc.subprocess.h"
#include "shared/io/fd_utils.h"
#include "tests/log_capture.h"

namespace {

class executable_t {
 public:
  explicit executable_t(const std::string& script) {
    char dir[] = "/tmp/tarnel_adc_exe_XXXXXX";
    m_dir = ::mkdtemp(dir);
    m_path = m_dir + "/tarnel-feeder";
    std::ofstream(m_path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(m_path.c_str(), 0700);
    adm_subprocess_set_feeder_path_for_tests(m_path);
  }
  ~executable_t() {
    adm_subprocess_set_feeder_path_for_tests("");
    ::unlink(m_path.c_str());
    ::rmdir(m_dir.c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_dir, m_path;
};

bool reaped(int pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

}  // namespace

TEST(adc_subprocess, the_feeder_found_beside_the_library_is_named_tarnel_feeder) {
  const std::string path = adm_feeder_path();
  ASSERT_GT(path.size(), 14u);
  EXPECT_EQ(path.substr(path.size() - 14), "/tarnel-feeder");
  EXPECT_EQ(path[0], '/');
}

TEST(adc_subprocess, the_childs_standard_input_and_output_are_the_channel) {
  log_capture_t log;
  executable_t exe("exec cat");
  auto cx = adm_subprocess_launch();
  ASSERT_TRUE(cx);
  EXPECT_GT(cx->pid, 0);
  EXPECT_EQ(cx->feeder_fd, -1);  // the plug-in keeps no copy of the child's end
  const char text[] = "ping";
  ASSERT_EQ(shared::fd_write_all(cx->plugin_fd, text, 4), 4);
  char back[4] = {};
  ASSERT_EQ(shared::fd_read_all(cx->plugin_fd, back, 4), 4);
  EXPECT_EQ(std::string(back, 4), "ping");
  EXPECT_TRUE(log.contains("created clild one with pid: " + std::to_string(cx->pid) + " at path: " + exe.path()));

  // Our end closed, cat sees the end of its input and exits 0.
  const int pid = cx->pid;
  ::shutdown(cx->plugin_fd, SHUT_RDWR);
  cx.reset();
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(log.contains("the feeder with pid: " + std::to_string(pid) + " ended with exit code: 0"));
}

TEST(adc_subprocess, a_missing_executable_gives_no_context) {
  log_capture_t log;
  adm_subprocess_set_feeder_path_for_tests("/nonexistent/tarnel-feeder");
  EXPECT_FALSE(adm_subprocess_launch());
  adm_subprocess_set_feeder_path_for_tests("");
  EXPECT_TRUE(log.contains("adm_subprocess_launch - cannot launch subprocess: /nonexistent/tarnel-feeder, errno: "));
}

TEST(adc_subprocess, a_child_that_does_not_end_is_killed_after_the_wait_limit) {
  log_capture_t log;
  executable_t exe("exec sleep 600");
  auto cx = adm_subprocess_launch();
  ASSERT_TRUE(cx);
  cx->wait_limit = std::chrono::milliseconds(200);
  const int pid = cx->pid;
  cx.reset();
  // Ended by the kill after the wait limit (the line says so), not by the child's own end.
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(log.contains("did not end within 200 ms, killing it"));
  EXPECT_TRUE(log.contains("ended by signal: 9"));
}

TEST(adc_subprocess, reaping_a_process_that_is_not_our_child_does_nothing) {
  EXPECT_EQ(adm_subprocess_reap(1, std::chrono::milliseconds(0)), -1);
  EXPECT_EQ(adm_subprocess_reap(static_cast<int>(::getpid()), std::chrono::milliseconds(0)), -1);
}
