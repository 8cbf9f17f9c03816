// A test client of the Tarnel IO driver's socket, as a plug-in would be: it connects, reads the
// 12-byte notification frames, maps the shared memory and adds or copies blocks.
//   --log FILE        one line per frame: "<opcode> <ticket> <size> <flags>", written at once
//   --frames N        stop after N frames
//   --seconds S       stop after S seconds
//   --copy-out FILE   on each 0x2002, copy the posted frames; written at the end as interleaved
//                     stereo float32, each frame at its sample time counted from the first post
//   --add-sine HZ     on each 0x2001, add a sine (amplitude --amplitude A) up to sixteen blocks
//                     ahead of the frames just consumed, continuing where it left off
//   --never-read      connect and read nothing until the time is up
//   --hold-mutex      lock the shared mutex, print "locked", and wait to be killed
//   --touch           map the shared memory, add 1 into input ring 0 at index 0,
//                     and exit (0 when the object was mapped writable)
// Prints "connected" once the connection stands. A command line it cannot take exits 2.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <cstdint>

#include "driver/shared/tarnel_io_data.h"
#include "shared/cmd_line.h"
#include "shared/ipc/cmd_hdr.h"
#include "shared/ipc/unix_domain_connection.h"

int main(int argc, char** argv) {
  std::string log, copy_out;
  long max_frames = -1;
  double seconds = 30, sine = 0, amplitude = 0.5;
  bool never_read = false, hold = false, touch = false;
  try {
    shared::cmd_line_t cl(argc, argv);
    while (!cl.done()) {
      const std::string o = cl.option();
      if (o == "--log") log = cl.file_to_write(o);
      else if (o == "--frames") max_frames = cl.integer(o, 1, INT32_MAX);
      else if (o == "--seconds") seconds = cl.real(o, 0.001, 86400);
      else if (o == "--copy-out") copy_out = cl.file_to_write(o);
      else if (o == "--add-sine") sine = cl.real(o, 0, 192000);
      else if (o == "--amplitude") amplitude = cl.real(o, 0, 1);
      else if (o == "--never-read") never_read = true;
      else if (o == "--hold-mutex") hold = true;
      else if (o == "--touch") touch = true;
      else throw shared::cmd_line_error_e("unknown option " + o);
    }
  } catch (const shared::cmd_line_error_e& e) {
    std::fprintf(stderr, "tarnel_io_test_client: %s\n", e.what());
    return shared::cmd_line_usage_exit;
  }
  sched_param sp{};
  sp.sched_priority = 10;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);  // best effort, like a plug-in's reader
  vl_tarnel_io_data_t view;
  if (touch) {
    if (!view.is_ready()) return 3;
    const float one = 1.f;
    vl_ring_add(view.shm()->in_rings[0], 0, &one, 1);
    return 0;
  }
  if (hold) {
    if (!view.is_ready()) return 3;
    pthread_mutex_lock(&view.shm()->mutex);
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  ipc::udcon_ptr_t con = ipc::udcln_connect(vl_tarnel_io_socket_name());
  if (!con) return 2;
  std::printf("connected\n");
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  if (never_read) {
    std::this_thread::sleep_until(end);
    return 0;
  }
  FILE* lf = log.empty() ? nullptr : std::fopen(log.c_str(), "w");
  FILE* cf = copy_out.empty() ? nullptr : std::fopen(copy_out.c_str(), "wb");
  vl_tarnel_io_shm_t* shm = view.is_ready() ? view.shm() : nullptr;
  uint64_t sine_frame = 0, sine_written = 0;
  bool sine_started = false, copy_started = false;
  uint64_t copy_first = 0, copy_next = 0;
  std::vector<float> copied;
  long n = 0;
  while ((max_frames < 0 || n < max_frames) && std::chrono::steady_clock::now() < end) {
    pollfd p{con->fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ipc::cmd_hdr_t h{};
    size_t got = 0;
    while (got < sizeof h) {
      const ssize_t r = ::recv(con->fd, reinterpret_cast<char*>(&h) + got, sizeof h - got, 0);
      if (r <= 0) {
        if (lf) std::fprintf(lf, "eof\n");
        goto done;
      }
      got += size_t(r);
    }
    ++n;
    if (lf) {
      std::fprintf(lf, "%u %u %u %u\n", unsigned(h.opcode), h.ticket_id, h.size, unsigned(h.flags));
      std::fflush(lf);  // the test watches the log while it runs, and may kill us
    }
    if (!shm) continue;
    if (h.opcode == 0x2002 && cf) {
      const uint64_t st = vl_shm_field(shm->out_sample_time).load(std::memory_order_acquire);
      const uint32_t frames = std::min(vl_shm_field(shm->out_frames).load(std::memory_order_acquire), vl_tarnel_io_ring_frames);
      if (!copy_started) {
        copy_first = copy_next = st;
        copy_started = true;
      }
      // Everything posted since the last copy, as far as the ring still holds it: a client that
      // fell behind by a few notifications loses nothing.
      const uint64_t end = st + frames;
      uint64_t from = std::max(copy_next, end > vl_tarnel_io_ring_frames ? end - vl_tarnel_io_ring_frames : 0);
      if (from < copy_first) from = copy_first;
      if (end > from && end - copy_first < 60ull * 192000) {
        if (copied.size() < size_t(end - copy_first) * 2) copied.resize(size_t(end - copy_first) * 2);
        for (uint64_t t = from; t < end; ++t) {
          const uint32_t i = uint32_t(t & vl_tarnel_io_ring_mask);
          copied[size_t(t - copy_first) * 2] = shm->out_rings[0][i];
          copied[size_t(t - copy_first) * 2 + 1] = shm->out_rings[1][i];
        }
        copy_next = end;
      }
    }
    if (h.opcode == 0x2001 && sine > 0) {
      const uint64_t st = vl_shm_field(shm->in_sample_time).load(std::memory_order_acquire);
      const uint32_t frames = std::min(vl_shm_field(shm->in_frames).load(std::memory_order_relaxed), vl_tarnel_io_ring_frames);
      const uint64_t next = st + frames;
      if (!sine_started) {
        sine_frame = sine_written = next;
        sine_started = true;
      }
      // Ahead by at most half the ring: the driver clears the frames a quarter ring behind its own.
      for (uint64_t t = std::max(sine_written, next); t < st + std::min(17ull * frames, 8192ull); ++t) {
        const float v = float(amplitude * std::sin(2 * M_PI * sine * double(t - sine_frame) / 44100.0));
        vl_ring_add(shm->in_rings[0], t, &v, 1);
        vl_ring_add(shm->in_rings[1], t, &v, 1);
        sine_written = t + 1;
      }
    }
  }
done:
  if (lf) std::fclose(lf);
  if (cf) {
    std::fwrite(copied.data(), 4, copied.size(), cf);
    std::fclose(cf);
  }
  return 0;
}
