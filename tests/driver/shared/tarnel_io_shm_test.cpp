// The shared memory of the device: layout, opening and initialisation, the rings, a peer that
// holds the shared mutex, and an object truncated under a running view.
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
  // The frames taken, and as many a quarter ring behind them (where a late plug-in's block would lie).
  EXPECT_EQ(cleared, 400u);
  EXPECT_EQ(s->in_rings[0][16300 - 4096], 0.f);
  EXPECT_EQ(s->in_rings[0][16300 - 4097], 1.f);
  EXPECT_EQ(s->in_rings[0][16299], 1.f);
  EXPECT_EQ(s->in_rings[0][16], 1.f);
  EXPECT_EQ(s->in_rings[0][15], 0.f);
  host.receive(16300, 2, 100, in.ptrs);  // nobody added: silence
  for (float x : in.b) ASSERT_EQ(x, 0.f);
}

// Nothing on the audio path takes the shared mutex: a peer that holds it, stopped or dead, holds
// up no one and silences nothing.
TEST(TarnelIoShm, AHeldMutexHoldsNothingUp) {
  fresh_t fresh;
  vl_tarnel_io_host_t host;
  ASSERT_TRUE(host.is_ready());
  const pid_t pid = child_holding_mutex();
  ASSERT_GT(pid, 0);
  kill(pid, SIGSTOP);
  host.shm()->in_rings[0][5] = 3.f;
  block_t in(512);
  host.receive(0, 2, 512, in.ptrs);
  EXPECT_EQ(in.a[5], 3.f);
  EXPECT_EQ(host.shm()->in_rings[0][5], 0.f);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  host.shm()->in_rings[1][600] = 2.f;
  host.receive(512, 2, 512, in.ptrs);
  EXPECT_EQ(in.b[88], 2.f);
}

// A plug-in that adds its block after the device took those frames must not be heard a ring later.
TEST(TarnelIoShm, LateAddsAreSweptBeforeTheRingComesRound) {
  fresh_t fresh;
  vl_tarnel_io_host_t host;
  ASSERT_TRUE(host.is_ready());
  block_t in(512);
  host.receive(0, 2, 512, in.ptrs);
  const std::vector<float> late(512, 0.5f);
  vl_ring_add(host.shm()->in_rings[0], 0, late.data(), 512);  // too late: the device took 0..511
  for (uint64_t t = 512; t < vl_tarnel_io_ring_frames; t += 512) host.receive(t, 2, 512, in.ptrs);
  host.receive(vl_tarnel_io_ring_frames, 2, 512, in.ptrs);
  for (float x : in.a) ASSERT_EQ(x, 0.f);
}

// Another process truncates the object under a running view: the view's accesses read zeros
// instead of faulting, and its watch puts the size and the mapping back.
TEST(TarnelIoShm, ATruncatedObjectFaultsNoOneAndIsRestored) {
  fresh_t fresh;
  vl_tarnel_io_host_t host;
  ASSERT_TRUE(host.is_ready());
  const int fd = shm_open(vl_tarnel_io_shm_name().c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  drvtest::syslog_clear();
  ASSERT_EQ(ftruncate(fd, 0), 0);
  block_t out(512, 0.75f), in(512);
  host.post(0, 2, 512, out.ptrs);     // writes past the object's end
  host.receive(0, 2, 512, in.ptrs);  // reads past it
  for (float x : in.a) ASSERT_EQ(x, 0.f);
  host.check_now();
  struct stat st{};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(size_t(st.st_size), vl_tarnel_io_shm_size);
  EXPECT_EQ(host.shm()->ready_magic, vl_tarnel_io_ready_magic);
  // The view maps the object again: what it posts, another mapping sees.
  void* p = mmap(nullptr, vl_tarnel_io_shm_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(p, MAP_FAILED);
  block_t again(512, 0.5f);
  host.post(1024, 2, 512, again.ptrs);
  EXPECT_EQ(static_cast<vl_tarnel_io_shm_t*>(p)->out_rings[0][1024], 0.5f);
  munmap(p, vl_tarnel_io_shm_size);
  close(fd);
  EXPECT_EQ(drvtest::syslog_lines().size(), 1u);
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
