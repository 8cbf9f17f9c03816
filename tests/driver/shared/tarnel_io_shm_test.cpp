// The shared memory of the device: layout, opening and initialisation, the rings, and recovery
// from a peer that dies or stalls while it holds the shared mutex.
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/shared/vl_tarnel_io_host.h"
#include "tests/driver/shared/driver_test_util.h"

namespace {
std::string shm_path() { return "/dev/shm" + vl_tarnel_io_shm_name(); }

struct fresh_t {
  fresh_t() { shm_unlink(vl_tarnel_io_shm_name().c_str()); }
  ~fresh_t() { shm_unlink(vl_tarnel_io_shm_name().c_str()); }
};

// The wait is bounded at 250 us; the check leaves room for a loaded machine's scheduler, since a
// wait that is not bounded never returns at all.
constexpr uint64_t bound_us = 20000;

uint64_t mono_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000ull + uint64_t(ts.tv_nsec) / 1000;
}

// A child that locks the shared mutex and reports through a pipe.
pid_t child_holding_mutex() {
  int p[2];
  if (pipe(p) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    vl_tarnel_io_data_t v;
    pthread_mutex_lock(&v.shm()->mutex);
    const char b = 1;
    [[maybe_unused]] ssize_t w = write(p[1], &b, 1);
    for (;;) pause();
  }
  char b;
  [[maybe_unused]] ssize_t r = read(p[0], &b, 1);
  close(p[0]);
  close(p[1]);
  return pid;
}

struct block_t {
  std::vector<float> a, b;
  float* ptrs[2];
  explicit block_t(uint32_t n, float v = 0) : a(n, v), b(n, v) {
    ptrs[0] = a.data();
    ptrs[1] = b.data();
  }
};
}  // namespace

TEST(TarnelIoShm, LayoutNameAndFreshImage) {
  fresh_t fresh;
  EXPECT_EQ(offsetof(vl_tarnel_io_shm_t, mutex), 0x40000u);
  EXPECT_EQ(sizeof(pthread_mutex_t), 40u);
  EXPECT_EQ(vl_tarnel_io_shm_name(), std::string("/tarnel_io.shrd_data.") + std::getenv("TARNEL_IO_INSTANCE"));
  vl_tarnel_io_data_t v;
  ASSERT_TRUE(v.is_ready());
  EXPECT_TRUE(v.is_creator());
  struct stat st{};
  ASSERT_EQ(stat(shm_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0x80000);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(v.shm());
  size_t nonzero = 0;
  for (size_t i = 0; i < 0x40070; ++i)
    if (bytes[i] && !(i >= 0x40000 && i < 0x40040) && !(i >= 0x40060 && i < 0x40064)) ++nonzero;
  EXPECT_EQ(nonzero, 0u);
  EXPECT_EQ(v.shm()->sample_rate, 1.0f);
  EXPECT_EQ(v.shm()->start_time, 0.0);
  EXPECT_EQ(v.shm()->ready_magic, vl_tarnel_io_ready_magic);
}

TEST(TarnelIoShm, SecondOpenerKeepsImageAndMutex) {
  fresh_t fresh;
  vl_tarnel_io_data_t first;
  ASSERT_TRUE(first.is_ready());
  first.shm()->in_rings[1][77] = 0.25f;
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    pthread_mutex_lock(&first.shm()->mutex);
    locked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pthread_mutex_unlock(&first.shm()->mutex);
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  vl_tarnel_io_data_t second;
  ASSERT_TRUE(second.is_ready());
  EXPECT_FALSE(second.is_creator());
  EXPECT_EQ(second.shm()->in_rings[1][77], 0.25f);
  timespec dl{};
  clock_gettime(CLOCK_MONOTONIC, &dl);
  dl.tv_nsec += 250000;
  if (dl.tv_nsec >= 1000000000L) {
    dl.tv_sec += 1;
    dl.tv_nsec -= 1000000000L;
  }
#if defined(__SANITIZE_THREAD__)
  EXPECT_EQ(pthread_mutex_trylock(&second.shm()->mutex), EBUSY);
#else
  EXPECT_EQ(pthread_mutex_clocklock(&second.shm()->mutex, CLOCK_MONOTONIC, &dl), ETIMEDOUT);
#endif
  release = true;
  holder.join();
}

TEST(TarnelIoShm, RingsWrapAndClear) {
  fresh_t fresh;
  vl_tarnel_io_host_t host;
  ASSERT_TRUE(host.is_ready());
  block_t out(100);
  for (uint32_t f = 0; f < 100; ++f) out.a[f] = out.b[f] = float(f + 1);
  host.post(16300, 2, 100, out.ptrs);
  auto* s = host.shm();
  for (uint32_t f = 0; f < 84; ++f) ASSERT_EQ(s->out_rings[0][16300 + f], float(f + 1));
  for (uint32_t f = 84; f < 100; ++f) ASSERT_EQ(s->out_rings[1][f - 84], float(f + 1));
  for (float x : out.a) ASSERT_EQ(x, 0.f);
  EXPECT_EQ(s->out_sample_time, 16300u);
  EXPECT_EQ(s->out_frames, 100u);

  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t i = 0; i < vl_tarnel_io_ring_frames; ++i) s->in_rings[c][i] = 1.f;
  block_t in(100, 9.f);
  host.receive(16300, 2, 100, in.ptrs);
  for (float x : in.a) ASSERT_EQ(x, 1.f);
  size_t cleared = 0;
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t i = 0; i < vl_tarnel_io_ring_frames; ++i) cleared += s->in_rings[c][i] == 0.f;
  EXPECT_EQ(cleared, 200u);
  EXPECT_EQ(s->in_rings[0][16299], 1.f);
  EXPECT_EQ(s->in_rings[0][16], 1.f);
  EXPECT_EQ(s->in_rings[0][15], 0.f);
  host.receive(16300, 2, 100, in.ptrs);  // nobody added: silence
  for (float x : in.b) ASSERT_EQ(x, 0.f);
}

TEST(TarnelIoShm, DeadOwnerIsRecovered) {
  fresh_t fresh;
  vl_tarnel_io_host_t host;
  ASSERT_TRUE(host.is_ready());
  host.shm()->in_rings[0][5] = 3.f;
  const pid_t pid = child_holding_mutex();
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  drvtest::syslog_clear();
  block_t in(512);
  const uint64_t t0 = mono_us();
  host.receive(0, 2, 512, in.ptrs);
  EXPECT_LT(mono_us() - t0, bound_us);
  EXPECT_EQ(drvtest::syslog_lines(),
            std::vector<std::string>{"vl_tarnel_io vl_tarnel_io_host_t::receive - owner of the shared mutex died, input rings cleared"});
  EXPECT_EQ(in.a[5], 0.f);
  EXPECT_EQ(host.shm()->in_rings[0][5], 0.f);
  // The mutex works again.
  EXPECT_EQ(pthread_mutex_lock(&host.shm()->mutex), 0);
  pthread_mutex_unlock(&host.shm()->mutex);
}

TEST(TarnelIoShm, StalledOwnerGivesSilenceAndNoStaleBlock) {
  fresh_t fresh;
  vl_tarnel_io_host_t host;
  ASSERT_TRUE(host.is_ready());
  auto* s = host.shm();
  // A plug-in wrote ahead into the positions of the next cycles.
  for (uint32_t i = 512; i < 2048; ++i) s->in_rings[0][i] = s->in_rings[1][i] = 0.5f;
  const pid_t pid = child_holding_mutex();
  ASSERT_GT(pid, 0);
  kill(pid, SIGSTOP);
  block_t in(512);
  for (uint64_t k = 1; k < 4; ++k) {
    const uint64_t t0 = mono_us();
    host.receive(k * 512, 2, 512, in.ptrs);
    EXPECT_LT(mono_us() - t0, bound_us);
    for (float x : in.a) ASSERT_EQ(x, 0.f);
  }
  kill(pid, SIGCONT);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  host.receive(4 * 512, 2, 512, in.ptrs);
  // One ring later the skipped positions read silence.
  for (uint64_t k = 1; k < 4; ++k) {
    host.receive(vl_tarnel_io_ring_frames + k * 512, 2, 512, in.ptrs);
    for (float x : in.a) ASSERT_EQ(x, 0.f) << k;
  }
}

TEST(TarnelIoShm, OpenerInitialisesWhenTheCreatorDied) {
  fresh_t fresh;
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = shm_open(vl_tarnel_io_shm_name().c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
    flock(fd, LOCK_EX);
    [[maybe_unused]] int r = ftruncate(fd, 4096);
    _exit(0);  // dies holding the initialisation lock, before any image
  }
  waitpid(pid, nullptr, 0);
  vl_tarnel_io_data_t v;
  ASSERT_TRUE(v.is_ready());
  EXPECT_EQ(v.shm()->ready_magic, vl_tarnel_io_ready_magic);
  EXPECT_EQ(v.shm()->sample_rate, 1.0f);
}

namespace {
int run_as(const char* user, const char* group) {
  const std::string cmd = std::string("setpriv --reuid=") + user + " --regid=" + group + " --clear-groups " +
                          TARNEL_IO_TEST_CLIENT + " --touch";
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
}  // namespace

TEST(TarnelIoShm, UsersOfOtherAccountsMapItWritable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  if (std::system("command -v setpriv > /dev/null") != 0) GTEST_SKIP() << "no setpriv";
  {
    fresh_t fresh;
    ASSERT_EQ(run_as("nobody", "nogroup"), 0);  // created by nobody
    struct stat st{};
    ASSERT_EQ(stat(shm_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_NE(st.st_uid, 0u);
    EXPECT_EQ(run_as("daemon", "daemon"), 0);
  }
  {
    fresh_t fresh;
    vl_tarnel_io_data_t root_view;  // created by root
    ASSERT_TRUE(root_view.is_ready());
    EXPECT_EQ(run_as("nobody", "nogroup"), 0);
    EXPECT_EQ(root_view.shm()->in_rings[0][0], 1.f);
  }
}
