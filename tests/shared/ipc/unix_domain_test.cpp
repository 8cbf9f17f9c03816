/*
 * Runs the Unix-domain server, client and connection code over real sockets under /tmp. In the
 * tests that connect, the client runs on a second thread while the test thread blocks in the
 * accept; the thread is joined before the results are compared. The checks then turn to what
 * remains outside the objects: whether the socket file exists, its permissions, the descriptor
 * flags and the exact error texts. Names come from unique_name, so tests don't meet each other's
 * files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "shared/io/fd_utils.h"
#include "shared/ipc/exception.h"
#include "shared/ipc/unix_domain_server.h"
#include "tests/shared/runtime_test_util.h"

using tarnel_test::unique_name;
namespace fs = std::filesystem;

namespace {

// A name that makes "/tmp/" + name exactly `path_len` characters long.
std::string name_of_path_length(const std::string& what, size_t path_len) {
  std::string name = unique_name(what);
  // Pads with 'x', or cuts a name that is already longer. With the five characters of "/tmp/", a
  // path length of 103 leaves a name of 98.
  name.resize(path_len - std::strlen(ipc::ud_path_folder), 'x');
  return name;
}

bool cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

std::string exception_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ipc::exception_e& e) {
    return e.what();
  }
  // Reached when nothing was thrown; the empty text then fails the caller's comparison with the
  // expected message. Other exception types pass through to the test framework.
  return "";
}

}  // namespace

TEST(unix_domain, path_of_103_characters_works_104_is_refused) {
  // 103 characters and the terminating null fill 104 bytes, the size of sun_path on macOS; Linux
  // has 108, so the 104-character path is refused there although the system would take it.
  const std::string ok = name_of_path_length("len", 103);
  auto srv = ipc::udsrv_create(ok);
  ASSERT_TRUE(srv);
  EXPECT_EQ(srv->path.size(), 103u);
  std::thread client([&] { EXPECT_TRUE(ipc::udcln_connect(ok)); });
  EXPECT_TRUE(ipc::udsrv_accept(srv, true));
  client.join();

  const std::string too_long = name_of_path_length("len", 104);
  const std::string path = "/tmp/" + too_long;
  EXPECT_EQ(exception_text([&] { ipc::udsrv_create(too_long); }), "udsrv_create - socket name " + path + " is too long");
  EXPECT_EQ(exception_text([&] { ipc::udcln_connect(too_long); }), "udcln_connect - path too long: " + path);
  EXPECT_FALSE(fs::exists(path));
}

TEST(unix_domain, names_outside_the_folder_are_refused) {
  // The explicit length 3 keeps the null inside the last name. Built from the literal alone it
  // would be just "a", a valid name.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../etc/x", "a/b", std::string("a\0b", 3)}) {
    EXPECT_THROW(ipc::udsrv_create(name), ipc::exception_e) << name;
    EXPECT_THROW(ipc::udcln_connect(name), ipc::exception_e) << name;
  }
}

TEST(unix_domain, stale_socket_file_is_replaced) {
  const std::string name = unique_name("stale");
  const std::string path = "/tmp/" + name;
  {
    // What a crashed process leaves behind: a bound socket file with nobody listening.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // Closing a bound Unix socket leaves its file in place, and a plain bind to that path would now
  // fail with EADDRINUSE. The server therefore has to clear the file first.
  ASSERT_TRUE(fs::is_socket(path));
  auto srv = ipc::udsrv_create(name);
  std::thread client([&] {
    auto con = ipc::udcln_connect(name);
    ASSERT_TRUE(con);
    EXPECT_EQ(shared::fd_write_all(ipc::udcon_fd(con), "hi", 2), 2);
  });
  auto con = ipc::udsrv_accept(srv, false);
  ASSERT_TRUE(con);
  char buf[2];
  EXPECT_EQ(shared::fd_read_all(ipc::udcon_fd(con), buf, 2), 2);
  client.join();
  EXPECT_TRUE(fs::is_socket(path));  // no unlink-after: the file stays while the server lives
  srv.reset();
  EXPECT_FALSE(fs::exists(path));
}

TEST(unix_domain, unlink_after_first_accept_and_nothing_deleted_later) {
  const std::string name = unique_name("unlink");
  const std::string path = "/tmp/" + name;
  auto srv = ipc::udsrv_create(name);
  EXPECT_EQ(ipc::udsrv_chmod(srv, 0666), 0);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, static_cast<fs::perms>(0666));
  // An empty server pointer is answered with -1 instead of being dereferenced.
  EXPECT_EQ(ipc::udsrv_chmod({}, 0666), -1);
  std::thread client([&] { EXPECT_TRUE(ipc::udcln_connect(name)); });
  auto con = ipc::udsrv_accept(srv, true);
  client.join();
  ASSERT_TRUE(con);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(srv->path_removed);

  // Another file under the same name afterwards is not the server's to delete.
  { std::ofstream(path) << "someone else"; }
  srv.reset();
  EXPECT_TRUE(fs::exists(path));
  fs::remove(path);
}

TEST(unix_domain, server_whose_bind_failed_deletes_nothing) {
  const std::string name = unique_name("bindfail");
  const std::string path = "/tmp/" + name;
  // A non-empty folder at the path: the bind fails and the path cannot be deleted.
  fs::create_directories(path + "/inner");
  const std::string text = exception_text([&] { ipc::udsrv_create(name); });
  // rfind with position 0 is a prefix test; the errno value that follows is left open.
  EXPECT_EQ(text.rfind("udsrv_create - cannot bind to address: " + path + " errno: ", 0), 0u) << text;
  EXPECT_TRUE(fs::exists(path + "/inner"));
  fs::remove_all(path);
}

TEST(unix_domain, connect_to_nobody_is_empty_and_logged) {
  tarnel_test::log_capture_t log("connect_fail");
  const std::string name = unique_name("nobody");
  EXPECT_FALSE(ipc::udcln_connect(name));
  EXPECT_NE(log.text().find("udcln_connect - cannot connect to socket: /tmp/" + name + ", socket_fd: "),
            std::string::npos)
      << log.text();
}

TEST(unix_domain, every_descriptor_is_close_on_exec_and_connection_closes_its_socket) {
  const std::string name = unique_name("cloexec");
  auto srv = ipc::udsrv_create(name);
  EXPECT_TRUE(cloexec(ipc::udsrv_bound_socket(srv)));
  ipc::udcon_ptr_t client;
  std::thread t([&] { client = ipc::udcln_connect(name); });
  auto con = ipc::udsrv_accept(srv, true);
  t.join();
  ASSERT_TRUE(con && client);
  EXPECT_TRUE(cloexec(ipc::udcon_fd(con)));
  EXPECT_TRUE(cloexec(ipc::udcon_fd(client)));

  // Destroying one side ends the stream for the other.
  const int fd = ipc::udcon_fd(client);
  // Only the accepted side is dropped; client still owns fd, so the read below works on an open
  // descriptor. A result of 0 is end of stream, which comes only once no copy of the other socket
  // is open.
  con.reset();
  char c;
  EXPECT_EQ(shared::fd_read(fd, &c, 1), 0);
}
