/*
 * Checks the return values of the descriptor helpers against real sockets, pipes and a closed
 * descriptor. A full transfer returns its byte count, a stream that ends early returns 0, a read
 * that would block returns -2 and other failures return -1. Log capture separates failures that
 * must stay silent, such as a vanished socket peer, from those that must leave a line with
 * descriptor and errno.
 */
#include "shared/io/fd_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tests/shared/runtime_test_util.h"

using tarnel_test::log_capture_t;
using tarnel_test::socket_pair_t;

// SIGPIPE keeps its default action in this program: a signal would end it.
TEST(fd_utils, write_to_closed_peer_is_an_error_without_signal_or_log_line) {
  log_capture_t log("fd_closed_peer");
  socket_pair_t sp;
  sp.close(1);
  const char data[] = "frame";
  EXPECT_EQ(shared::fd_write(sp.fd[0], data, sizeof data), -1);
  EXPECT_EQ(shared::fd_write_all(sp.fd[0], data, sizeof data), -1);
  EXPECT_EQ(log.text(), "");
}

TEST(fd_utils, write_to_pipe_without_reader_is_an_error) {
  // Not a socket: the plain write. With SIGPIPE ignored here, the peer's absence is EPIPE.
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::close(p[0]);
  auto old = ::signal(SIGPIPE, SIG_IGN);
  const char data[] = "frame";
  EXPECT_EQ(shared::fd_write(p[1], data, sizeof data), -1);
  ::signal(SIGPIPE, old);
  ::close(p[1]);
}

TEST(fd_utils, read_all_returns_0_when_the_stream_ends_midway) {
  socket_pair_t sp;
  char half[6] = "abcde";
  // Writes five bytes, leaving out the terminator, so the read of ten below gets half its data and
  // then the end of the stream. The result is 0, not 5: a partial count is not reported.
  ASSERT_EQ(shared::fd_write_all(sp.fd[1], half, 5), 5);
  sp.close(1);
  char buf[10];
  EXPECT_EQ(shared::fd_read_all(sp.fd[0], buf, 10), 0);
}

TEST(fd_utils, read_all_collects_pieces_written_apart) {
  socket_pair_t sp;
  // Ten separate one-byte writes make it likely that the reader sees short reads, which
  // fd_read_all has to join in order.
  std::thread writer([&] {
    for (char c = 'a'; c < 'a' + 10; ++c) {
      EXPECT_EQ(shared::fd_write(sp.fd[1], &c, 1), 1);
      std::this_thread::yield();
    }
  });
  char buf[10];
  EXPECT_EQ(shared::fd_read_all(sp.fd[0], buf, 10), 10);
  writer.join();
  EXPECT_EQ(std::memcmp(buf, "abcdefghij", 10), 0);
}

TEST(fd_utils, would_block_is_minus_2_and_bad_descriptor_is_logged) {
  log_capture_t log("fd_errors");
  socket_pair_t sp;
  // Without O_NONBLOCK the reads below would wait forever, since the peer stays open and writes
  // nothing.
  ASSERT_EQ(::fcntl(sp.fd[0], F_SETFL, O_NONBLOCK), 0);
  char buf[4];
  EXPECT_EQ(shared::fd_read(sp.fd[0], buf, 4), -2);
  EXPECT_EQ(shared::fd_read_all(sp.fd[0], buf, 4), -2);

  // Opening and closing yields a descriptor number that was just valid and now fails with EBADF;
  // nothing may open a descriptor before the two calls below, or the number could be reused.
  int bad = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(bad);
  EXPECT_EQ(shared::fd_read(bad, buf, 4), -1);
  EXPECT_EQ(shared::fd_write(bad, buf, 4), -1);
  const std::string text = log.text();
  EXPECT_NE(text.find("error: shared::utils, fd_read: fd: " + std::to_string(bad) + ", errno: " + std::to_string(EBADF)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("error: shared::utils, fd_write: fd: " + std::to_string(bad) + ": errno: " + std::to_string(EBADF)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("0020 err "), std::string::npos) << text;
}
