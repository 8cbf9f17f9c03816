// tarnel-audio-app: an application of the test audio server. It connects to "/tmp/" + NAME and,
// clocked by the server's input frames, plays a sine or a float WAV file and records the input.
//   tarnel-audio-app --apps NAME [--sine HZ [--amplitude A]] [--play FILE] [--record WAV] [--loop]
//                    [--seconds S] [--rate HZ]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shared/cmd_line.h"
#include "shared/ipc/cmd_hdr.h"
#include "shared/ipc/cmd_ticket_id.h"
#include "shared/ipc/unix_domain_connection.h"
#include "stand-in/audio_server/play_file.h"

namespace {
// recv may deliver less than asked, so it repeats until `n` bytes are in. A closed connection and
// an error both give false.
bool read_all(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n) {
    const ssize_t r = ::recv(fd, b, n, 0);
    if (r <= 0) return false;
    b += r;
    n -= size_t(r);
  }
  return true;
}

void write_wav(const std::string& path, const std::vector<float>& s, uint32_t rate) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  // One second of stereo at 44100 makes 352800 data bytes and a RIFF size of 352836, the 36 being
  // the header bytes after that size field. Numbers are written in the machine's byte order, which
  // must be little-endian for a valid file.
  const uint32_t data = uint32_t(s.size() * 4);
  f.write("RIFF", 4);
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16);
  // Format tag 3 is IEEE float; the fields after it describe two channels of 32 bits, 8 bytes a
  // frame.
  u16(3);
  u16(2);
  u32(rate);
  u32(rate * 8);
  u16(8);
  u16(32);
  f.write("data", 4);
  u32(data);
  f.write(reinterpret_cast<const char*>(s.data()), std::streamsize(data));
}

}  // namespace

void usage() {
  std::cerr << "usage: tarnel-audio-app --apps NAME [--sine HZ [--amplitude A]] [--play FILE] [--record WAV] [--loop]\n"
               "                        [--seconds S] [--rate HZ]\n"
               "HZ of --sine 0-192000, A 0-1, S above 0 up to 86400, --rate 8000-384000.\n";
}

int main(int argc, char** argv) {
  std::string name, record, play;
  double sine = 0, amplitude = 0.5, seconds = 5, rate = 44100;
  bool loop = false;
  try {
    shared::cmd_line_t cl(argc, argv);
    while (!cl.done()) {
      const std::string o = cl.option();
      if (o == "--apps") name = cl.name(o);
      else if (o == "--sine") sine = cl.real(o, 0, 192000);
      else if (o == "--amplitude") amplitude = cl.real(o, 0, 1);
      else if (o == "--play") play = cl.existing_file(o);
      else if (o == "--record") record = cl.file_to_write(o);
      else if (o == "--loop") loop = true;
      else if (o == "--seconds") seconds = cl.real(o, 0.001, 86400);
      else if (o == "--rate") rate = cl.real(o, 8000, 384000);
      else throw shared::cmd_line_error_e("unknown option " + o);
    }
    if (name.empty()) throw shared::cmd_line_error_e("--apps NAME is required");
    if (!ipc::ud_name_valid(name)) throw shared::cmd_line_error_e("--apps needs a socket name without '/'");
  } catch (const shared::cmd_line_error_e& e) {
    std::cerr << "tarnel-audio-app: " << e.what() << "\n";
    usage();
    return shared::cmd_line_usage_exit;
  }
  try {
    // Best effort: an application keeps up with the device more easily at real-time priority.
    sched_param sp{};
    sp.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
    play_file_t file;
    if (!play.empty()) {
      // Checked before connecting, so an unplayable file ends the program without the server
      // seeing a client.
      if (const std::string why = file.open(play); !why.empty()) {
        std::cerr << "tarnel-audio-app: cannot play " << play << ": " << why << "\n";
        return 1;
      }
    }
    bool playing = !play.empty();
    ipc::udcon_ptr_t con = ipc::udcln_connect(name);
    if (!con) {
      std::cerr << "tarnel-audio-app: cannot connect to " << name << "\n";
      return 1;
    }
    std::vector<float> recorded;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t phase_frame = 0;
    std::vector<uint8_t> body, out;
    while (std::chrono::steady_clock::now() < end) {
      ipc::cmd_hdr_t hdr{};
      // `size` counts the whole message. At least 24 guarantees a 12-byte body, enough for the
      // frame count at offset 8, and the upper bound of 16384 frames limits the allocation below.
      if (!read_all(con->fd, &hdr, 12) || hdr.size < 24 || hdr.size > 24 + 16384u * 8) break;
      body.resize(hdr.size - 12);
      if (!read_all(con->fd, body.data(), body.size())) break;
      // The body has been consumed by now, so skipping an unknown message leaves the stream at the
      // next header.
      if (hdr.opcode != 0x3002) continue;
      uint32_t frames;
      std::memcpy(&frames, body.data() + 8, 4);
      // The count must agree with the length before it is used for copying: 512 frames need a body
      // of 4108 bytes.
      if (body.size() != 12 + size_t(frames) * 8) break;
      if (!record.empty()) {
        const size_t at = recorded.size();
        recorded.resize(at + size_t(frames) * 2);
        std::memcpy(&recorded[at], body.data() + 12, size_t(frames) * 8);
      }
      // The first reply carries sixteen blocks: a cushion against the scheduling jitter of both
      // processes.
      for (int blocks = phase_frame == 0 ? 16 : 1; (sine > 0 || !play.empty()) && blocks > 0; --blocks) {
        // Each block has as many frames as the input just received, so after the cushion one block
        // goes out per block in. 512 frames make 4112 bytes, and the first sixteen hold about 186
        // ms at 44100.
        out.resize(12 + 4 + size_t(frames) * 8);
        const ipc::cmd_hdr_t h{uint32_t(out.size()), 0x3001, 0, cmd_ticket_id_next()};
        std::memcpy(out.data(), &h, 12);
        std::memcpy(out.data() + 12, &frames, 4);
        auto* s = reinterpret_cast<float*>(out.data() + 16);
        for (uint32_t f = 0; f < frames; ++f) {
          float l = 0, r = 0;
          if (sine > 0) {
            // Computed from the running frame number, so the sine continues smoothly across
            // blocks. `rate` must match the server's for the pitch to be right; file samples are
            // sent as they are, without resampling.
            l = r = float(amplitude * std::sin(2 * M_PI * sine * double(phase_frame) / rate));
          } else if (playing && !file.next(l, r, loop)) {
            // From the end of the file on, blocks continue with silence, because the loop above
            // tests the option and not this flag.
            playing = false;
            l = r = 0;
          }
          s[2 * f] = l;
          s[2 * f + 1] = r;
          ++phase_frame;
        }
        // MSG_NOSIGNAL turns a closed peer into a failed send where SIGPIPE would end the process
        // and lose the recording.
        if (::send(con->fd, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) break;
      }
    }
    // Reached when the time is up and also when the connection ends, so what was recorded until
    // then is written in both cases.
    if (!record.empty()) write_wav(record, recorded, uint32_t(rate));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tarnel-audio-app: " << e.what() << "\n";
    return 1;
  }
}
