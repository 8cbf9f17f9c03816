/*
 * Hands out the frames of a stereo float WAV file one at a time from a buffer that is refilled
 * with positioned reads. open() has to succeed before next() is called, because each refill relies
 * on the layout found by the scan. The same descriptor serves both and is closed by the
 * destructor, also after a refusal.
 */
#include "stand-in/audio_server/play_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

class fd_source_t : public audio_file_check::source_it {
 public:
  fd_source_t(int fd_, int64_t size_) : fd(fd_), bytes(size_) {}
  int64_t size() override { return bytes; }
  // All or nothing: short reads are continued, and reaching the end of the file early counts as
  // failure.
  bool read(int64_t pos, void* out, size_t n) override {
    auto* b = static_cast<char*>(out);
    while (n > 0) {
      ssize_t const r = ::pread(fd, b, n, pos);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      b += r, n -= static_cast<size_t>(r), pos += r;
    }
    return true;
  }

 private:
  int fd;
  int64_t bytes;
};

}  // namespace

play_file_t::~play_file_t() {
  if (fd >= 0) ::close(fd);
}

std::string play_file_t::open(std::string const& path) {
  // A FIFO would wait for a writer, a device read without end.
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
  file_bytes = st.st_size;
  fd_source_t source(fd, file_bytes);
  if (std::string why = audio_file_check::scan(source, layout); !why.empty()) return why;
  if (layout.container != audio_file_check::container_e::wav || layout.channels != 2 || !layout.floating ||
      layout.bits != 32)
    return "not a 2-channel float WAV file";
  return {};
}

bool play_file_t::fill() {
  // A file of 40000 frames comes in pieces of 16384, 16384 and 7232; after that nothing is left
  // and the result is false.
  int64_t const frames = std::min(piece_frames, layout.frames - next_frame);
  if (frames <= 0) return false;
  piece.resize(static_cast<size_t>(frames) * 2);
  fd_source_t source(fd, file_bytes);
  // The checked length is what the file held when it was opened; a file cut since reads as silence.
  if (!source.read(layout.data_start + next_frame * 8, piece.data(), piece.size() * sizeof(float)))
    std::fill(piece.begin(), piece.end(), 0.0f);
  next_frame += frames;
  at = 0;
  return true;
}

bool play_file_t::next(float& left, float& right, bool loop) {
  if (at + 1 >= piece.size() || piece.empty()) {
    if (!fill()) {
      if (!loop) return false;
      // Rewinds once; a file without frames fails the second fill too, so looping cannot spin.
      next_frame = 0;
      if (!fill()) return false;
    }
  }
  left = piece[at];
  right = piece[at + 1];
  at += 2;
  return true;
}
