// Frames that strangers send on the driver's socket, with the module loaded by the test audio
// server in this process: a header announcing more than a client may send ends that connection at
// once, unread and unallocated, with one log line, while the other clients are served on.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/shared/client_counter.h"
#include "shared/ipc/unix_domain_connection.h"
#include "tests/driver/shared/driver_test_util.h"
#include "tests/driver/shared/io_test_util.h"

using namespace drvtest;

namespace {

as_harness_t& H() { return drvtest::loaded_module(); }

// Resident bytes of this process, which holds the driver.
uint64_t rss_bytes() {
  std::ifstream f("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  f >> size >> resident;
  return resident * uint64_t(::sysconf(_SC_PAGESIZE));
}

// Reads what arrives until the driver closes the connection; false when it is still open after a
// limit generous for a loaded machine (a driver that waits for the announced body never closes).
bool closed_by_peer(int fd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char b[256];
    const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// The notifications a client has received so far; false at the first thing that is not one.
bool take_notifications(int fd, size_t* count) {
  ipc::cmd_hdr_t hdr;
  for (;;) {
    const ssize_t n = ::recv(fd, &hdr, sizeof hdr, MSG_DONTWAIT | MSG_WAITALL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n != ssize_t(sizeof hdr) || hdr.size != sizeof hdr || hdr.flags != 0 ||
        (hdr.opcode != cmd_input_request && hdr.opcode != cmd_output_request))
      return false;
    ++*count;
  }
}

// IO cycles until every one of `clients` has received a notification. False when one never does
// or receives anything else.
bool all_served(as_harness_t& h, const std::vector<int>& clients) {
  std::vector<float> in(1024), out(1024);
  std::vector<size_t> got(clients.size(), 0);
  for (uint64_t k = 0; k < 2000; ++k) {
    iotest::read_input(h, k * 512, 512, in.data());
    iotest::write_mix(h, k * 512, 512, out.data());
    bool all = true;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (!take_notifications(clients[i], &got[i])) return false;
      all = all && got[i] > 0;
    }
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a loaded machine accepts late
  }
  return false;
}

std::vector<uint8_t> frame_of(uint32_t announced, bool with_body) {
  std::vector<uint8_t> f(with_body ? announced : sizeof(ipc::cmd_hdr_t), 0x5A);
  const ipc::cmd_hdr_t hdr{announced, 0x123, ipc::cmd_flag_sync, 7};
  std::memcpy(f.data(), &hdr, sizeof hdr);
  return f;
}

}  // namespace

TEST(TarnelIoClientFrames, AFrameAboveTheBoundEndsItsConnectionUnreadAndTheOthersAreServed) {
  constexpr uint32_t bound = client_counter_t::client_frame_size_max;
  static_assert(bound < ipc::cmd_frame_size_max / 64, "far below what the feeder's frames need");
  struct row_t {
    const char* name;
    uint32_t announced;
    bool refused;  // else the whole frame is sent, read and ignored
  } const rows[] = {
      {"a bare header", 12, false},
      {"the bound", bound, false},
      {"one byte above the bound", bound + 1, true},
      {"1 MiB", 1u << 20, true},
      {"the largest frame of the feeder's channels", ipc::cmd_frame_size_max, true},
      {"above every channel's largest", ipc::cmd_frame_size_max + 1, true},
      {"below a header", 11, true},
  };
  auto& h = H();
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.name);
    ipc::udcon_ptr_t before = ipc::udcln_connect(vl_tarnel_io_socket_name());
    ASSERT_TRUE(before);
    syslog_clear();
    const uint64_t rss = rss_bytes();
    ipc::udcon_ptr_t stranger = ipc::udcln_connect(vl_tarnel_io_socket_name());
    ASSERT_TRUE(stranger);
    // A refused frame's body never comes: the driver must not wait for it.
    const auto bytes = frame_of(r.announced, !r.refused);
    ASSERT_EQ(::send(stranger->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    if (r.refused) {
      EXPECT_TRUE(closed_by_peer(stranger->fd));
      const uint64_t now = rss_bytes();
      const uint64_t grown = now > rss ? now - rss : 0;
      // Only a body of megabytes stands out of what the process grows meanwhile (a new reader
      // thread, the thread sanitizer's shadow: +3.7 MiB seen on the first refused row).
      if (r.announced >= 8u << 20) EXPECT_LT(grown, uint64_t(r.announced) / 2) << "announced " << r.announced;
      const auto lines = syslog_lines();
      std::printf("%-44s resident +%llu KiB, log: %s\n", r.name, static_cast<unsigned long long>(grown >> 10),
                  lines.empty() ? "(none)" : lines.front().c_str());
      EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
      if (!lines.empty()) {
        EXPECT_NE(lines[0].find("announced a frame of " + std::to_string(r.announced) + " bytes (12 to " +
                                std::to_string(bound) + " are accepted): its connection is closed"),
                  std::string::npos)
            << lines[0];
      }
    }
    ipc::udcon_ptr_t after = ipc::udcln_connect(vl_tarnel_io_socket_name());
    ASSERT_TRUE(after);
    std::vector<int> served{before->fd, after->fd};
    if (!r.refused) served.push_back(stranger->fd);
    EXPECT_TRUE(all_served(h, served));
    if (!r.refused) {
      EXPECT_EQ(syslog_lines().size(), 0u) << ::testing::PrintToString(syslog_lines());
    }
  }
}
