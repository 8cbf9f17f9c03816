// The module's state across loads: values restored from host storage at initialisation (each
// case in a child process of its own, loading once), and an unload that leaves nothing behind.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "stand-in/as_api/dispatch.h"
#include "stand-in/as_api/standin_hooks.h"
#include "tests/driver/shared/driver_test_util.h"
#include "tests/driver/shared/io_test_util.h"

using namespace drvtest;

namespace {
// Runs `body` in a child process; its exit code is the number of failed checks.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

int restore_case(const nlohmann::json& stored, uint32_t acquired, const std::string& name) {
  int failures = 0;
  as_harness_t h;
  h.set_storage(stored);
  if (!h.load(TARNEL_IO_BUNDLE)) return 50;
  const long before = standin_cf_live_objects();
  if (h.initialize() != 0) ++failures;
  if (standin_cf_live_objects() != before + 1) ++failures;
  if (get_u32(h, 2, kAudioBoxPropertyAcquired) != acquired) ++failures;
  if (get_text(h, 2, kAudioObjectPropertyName) != name) ++failures;
  return failures;
}
}  // namespace

TEST(TarnelIoStorage, RestoresAcquiredAndName) {
  remove_shm_at_exit();
  EXPECT_EQ(in_child([] {
              return restore_case({{"box_acquired", false}, {"box_name", "Studio"}}, 0, "Studio");
            }),
            0);
}

TEST(TarnelIoStorage, IgnoresOtherTypes) {
  EXPECT_EQ(in_child([] { return restore_case({{"box_acquired", "yes"}}, 1, "Tarnel IO Box"); }), 0);
}

TEST(TarnelIoReload, UnloadLeavesNothingAndReloadStartsFresh) {
  std::string walks[2];
  long live_before = 0;
  for (int round = 0; round < 2; ++round) {
    as_harness_t h;
    live_before = standin_cf_live_objects();
    ASSERT_TRUE(h.load(TARNEL_IO_BUNDLE)) << h.error();
    ASSERT_EQ(h.initialize(), 0);
    ASSERT_EQ(set<UInt32>(h, 2, kAudioObjectPropertyIdentify, 1), 0);  // a delayed task at unload
    std::ostringstream out;
    h.walk(out);
    walks[round] = out.str();
    const std::string path = h.module_path();
    ASSERT_TRUE(h.unload());
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(standin_cf_live_objects(), live_before);
  }
  EXPECT_NE(walks[0].find("obj=2 class='abox'"), std::string::npos);
  EXPECT_EQ(walks[0].substr(walks[0].find('\n')), walks[1].substr(walks[1].find('\n')));
}

TEST(TarnelIoReload, UnloadEndsClientsAndRemovesTheSocket) {
  as_harness_t h;
  ASSERT_TRUE(h.load(TARNEL_IO_BUNDLE)) << h.error();
  ASSERT_EQ(h.initialize(), 0);
  const std::string sock = std::string("/tmp/") + vl_tarnel_io_socket_name();
  EXPECT_EQ(access(sock.c_str(), F_OK), 0);
  iotest::client_t a, b;
  ASSERT_TRUE(iotest::start_client(a, {"--seconds", "20"}, ::testing::TempDir() + "unload_a.log"));
  ASSERT_TRUE(iotest::start_client(b, {"--seconds", "20"}, ::testing::TempDir() + "unload_b.log"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string path = h.module_path();
  ASSERT_TRUE(h.unload());
  a.finish();
  b.finish();
  EXPECT_EQ(a.lines(), std::vector<std::string>{"eof"});
  EXPECT_EQ(b.lines(), std::vector<std::string>{"eof"});
  EXPECT_NE(access(sock.c_str(), F_OK), 0);
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Many rounds each load, initialise and unload cleanly. How long a round takes is a figure of
// bench/driver/reload_bench (against a bare dlopen of the module); it is printed here only.
TEST(TarnelIoReload, ManyRoundsLoadAndUnloadCleanly) {
  std::vector<double> rounds;
  for (int round = 0; round < 200; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    as_harness_t h;
    ASSERT_TRUE(h.load(TARNEL_IO_BUNDLE)) << h.error();
    ASSERT_EQ(h.initialize(), 0);
    ASSERT_TRUE(h.unload()) << round;
    rounds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(rounds.begin(), rounds.end());
  std::printf("load/unload rounds: median %.1f ms, worst %.1f ms\n", rounds[rounds.size() / 2], rounds.back());
}

// Work of the driver's queues that does not end keeps the module loaded: the unload says so at
// its bound, and a later one serves the rate change asked for meanwhile and finishes.
TEST(TarnelIoReload, AnUnloadWaitsForTheDriversWorkWithinABound) {
  as_harness_t h;
  ASSERT_TRUE(h.load(TARNEL_IO_BUNDLE)) << h.error();
  ASSERT_EQ(h.initialize(), 0);
  static std::atomic<bool> release{false};  // outlives the test should it end before the release
  for (int i = 0; i < 2; ++i)  // both threads of the queue the driver asks for changes from
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  ASSERT_EQ(set(h, 3, kAudioDevicePropertyNominalSampleRate, 48000.0), 0);
  const std::string path = h.module_path();
  EXPECT_FALSE(h.unload(100));
  EXPECT_TRUE(h.in_flight());
  EXPECT_NE(h.error().find("did not end within 100 ms"), std::string::npos) << h.error();
  void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still) dlclose(still);
  release = true;
  ASSERT_TRUE(h.unload()) << h.error();
  EXPECT_FALSE(h.in_flight());
  const auto lines = h.log_lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.find("config-perform dev=3 action=1 result=0") != std::string::npos;
                         }),
            lines.end());
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}
