// io_cycle_bench: 20000 back-to-back IO cycles (ReadInput + WriteMix, 512 frames x 2 channels)
// of the loaded module with 0 and with 2 connected clients, against a memcpy of the same frames
// in and out; then a paced 5 s run with one client that never reads and one that holds the
// shared mutex for 50 ms once a second: max and p99 cycle time and max / period.
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/shared/tarnel_io_data.h"
#include "shared/ipc/unix_domain_connection.h"
#include "stand-in/audio_server/as_io.h"

namespace {
uint64_t now_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// A child process connected to the driver's socket: reads every frame, or none.
pid_t client(bool reads) {
  // The parent returns at once with the pid it must later kill and reap; everything below runs
  // only in the child, which leaves through _exit so that exit handlers and buffered output
  // inherited from the parent are not run twice.
  const pid_t pid = fork();
  if (pid != 0) return pid;
  ipc::udcon_ptr_t con = ipc::udcln_connect(vl_tarnel_io_socket_name());
  if (!con) _exit(1);
  char buf[4096];
  for (;;) {
    // Waiting in pause() keeps the connection open while nothing drains it, so whatever the driver
    // sends piles up in the socket; the loop resumes the wait if a handled signal ends it.
    if (!reads) {
      pause();
      continue;
    }
    if (::recv(con->fd, buf, sizeof buf, 0) <= 0) _exit(0);
  }
}

pid_t mutex_holder() {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  vl_tarnel_io_data_t v;
  if (!v.is_ready()) _exit(1);
  for (;;) {
    // 950 ms free plus 50 ms held makes a round of about one second; 50 ms spans more than four IO
    // periods of 11.6 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(950));
    pthread_mutex_lock(&v.shm()->mutex);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_mutex_unlock(&v.shm()->mutex);
  }
}

double cycles_ns(as_harness_t& h, int cycles) {
  std::vector<float> in(1024), out(1024, 0.1f);
  AudioServerPlugInIOCycleInfo info{};
  auto* d = h.drv();
  const uint64_t t0 = now_ns();
  for (int k = 0; k < cycles; ++k) {
    // Both directions get the same time, moving on by one block per cycle (k = 3 gives 1536);
    // widening k first keeps the product from overflowing int in long runs.
    info.mInputTime.mSampleTime = info.mOutputTime.mSampleTime = double(uint64_t(k) * 512);
    d->DoIOOperation(h.ref(), 3, 4, 1, kAudioServerPlugInIOOperationReadInput, 512, &info, in.data(), nullptr);
    d->DoIOOperation(h.ref(), 3, 5, 1, kAudioServerPlugInIOOperationWriteMix, 512, &info, out.data(), nullptr);
  }
  return double(now_ns() - t0) / cycles;
}
}  // namespace

int main() {
  setenv("TARNEL_IO_INSTANCE", "bench", 0);
  as_harness_t h;
  if (!h.load(TARNEL_IO_BUNDLE) || h.initialize() != 0) {
    std::fprintf(stderr, "cannot load the module: %s\n", h.error().c_str());
    return 1;
  }
  std::vector<float> src(1024, 0.1f), dst(1024), ring(16384 * 2);
  uint64_t t0 = now_ns();
  for (int k = 0; k < 20000; ++k) {
    // Writes one of 16 slots of 1024 floats (4096 bytes) and reads the slot five ahead, last
    // written 11 cycles before: k = 20 writes slot 4 and reads slot 9, filled at k = 9.
    std::memcpy(ring.data() + (k % 16) * 1024, src.data(), 4096);
    std::memcpy(dst.data(), ring.data() + ((k + 5) % 16) * 1024, 4096);
  }
  const double t_copy = double(now_ns() - t0) / 20000;
  const double t0c = cycles_ns(h, 20000);
  const pid_t c1 = client(true), c2 = client(true);
  // Gives both children time to connect before the timing starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double t2c = cycles_ns(h, 20000);
  kill(c1, SIGKILL);
  kill(c2, SIGKILL);
  waitpid(c1, nullptr, 0);
  waitpid(c2, nullptr, 0);
  std::printf("IO cycle 512x2, no client: %.0f ns; 2 clients: %.0f ns; memcpy in and out: %.0f ns; ratios %.1f, %.1f\n", t0c,
              t2c, t_copy, t0c / t_copy, t2c / t_copy);

  const pid_t stalled = client(false), holder = mutex_holder();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  as_io_t io(h);
  io.start(as_io_t::options_t{});
  std::this_thread::sleep_for(std::chrono::seconds(5));
  // The IO stops before the children are killed, so both disturbances last through the whole
  // measured run.
  io.stop();
  kill(stalled, SIGKILL);
  kill(holder, SIGKILL);
  waitpid(stalled, nullptr, 0);
  waitpid(holder, nullptr, 0);
  const auto s = io.stats();
  // About 11610 us; a max/period near 1 means that the slowest cycle took as long as a whole block
  // lasts.
  const double period_us = 512.0 / 44100.0 * 1e6;
  std::printf("paced 5 s, 44100/512, a client that never reads and a 50 ms mutex holder: %llu cycles, max %.1f us, "
              "p99 %.1f us, max/period %.3f, late %llu\n",
              static_cast<unsigned long long>(s.io_cycles), s.max_io_us, s.p99_io_us, s.max_io_us / period_us,
              static_cast<unsigned long long>(s.late_cycles));
  h.unload();
  shm_unlink(vl_tarnel_io_shm_name().c_str());
  return 0;
}
