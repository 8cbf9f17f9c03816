// The per-device pipe server; the expected client is a child process of this program.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shared/ipc/unix_domain_server.win32.h"
#include "tests/shared/ipc/win_pipe_peer.h"
#include "tests/log_capture.h"

using namespace std::chrono_literals;

namespace {
// The child: connects to the pipe, writes one byte, waits until the server side closes.
int connect_main(const std::string& name) {
  HANDLE h = ::CreateFileW(win_test::pipe_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  uint8_t byte = 1;
  win_test::io_all(h, &byte, 1, false);
  win_test::io_all(h, &byte, 1, true);
  ::CloseHandle(h);
  return 0;
}

bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}
}  // namespace

TEST(pipe_server, the_expected_child_connecting_before_the_accept_is_accepted_once) {
  const std::string name = win_test::unique_pipe_name("srv");
  auto server = ipc::udsrv_create(name);
  ASSERT_NE(server, nullptr);
  DWORD pid = 0;
  const std::string args = "--connect " + name;
  HANDLE child = win_test::start_self(std::wstring(args.begin(), args.end()), &pid);
  ASSERT_NE(child, nullptr);
  ipc::udsrv_expect_client(server, pid);
  // Wait until the child is connected and has written, before ConnectNamedPipe runs.
  const HANDLE instance = server->pool.front();
  DWORD avail = 0;
  for (int i = 0; i < 2000 && avail == 0; ++i) {
    ::PeekNamedPipe(instance, nullptr, 0, nullptr, &avail, nullptr);
    if (avail == 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(avail, 1u);
  auto con = ipc::udsrv_accept(server, false);
  ASSERT_NE(con, nullptr);
  uint8_t byte = 0;
  EXPECT_TRUE(win_test::io_all(ipc::udcon_fd(con), &byte, 1, true));
  EXPECT_EQ(byte, 1);

  log_capture_t log;
  EXPECT_EQ(ipc::udsrv_accept(server, false), nullptr);
  EXPECT_EQ(log.count("udsrv_accept - no available pipes. multi_client: 0\n"), 1);
  con.reset();  // the child sees the end and exits
  EXPECT_EQ(::WaitForSingleObject(child, 10000), WAIT_OBJECT_0);
  ::CloseHandle(child);
}

TEST(pipe_server, a_client_that_is_not_the_expected_process_is_refused) {
  log_capture_t log;
  const std::string name = win_test::unique_pipe_name("srv");
  auto server = ipc::udsrv_create(name);
  ASSERT_NE(server, nullptr);
  ipc::udsrv_expect_client(server, ::GetCurrentProcessId() + 4);
  HANDLE client = ::CreateFileW(win_test::pipe_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ipc::udsrv_accept(server, false), nullptr);
  EXPECT_EQ(log.count("udsrv_accept - refused a client of process"), 1);
  // The refused instance is closed: the client's pipe is broken.
  uint8_t byte = 0;
  EXPECT_FALSE(win_test::io_all(client, &byte, 1, true));
  ::CloseHandle(client);
}

TEST(pipe_server, destroying_the_server_ends_a_waiting_accept_without_a_line) {
  log_capture_t log;
  auto server = ipc::udsrv_create(win_test::unique_pipe_name("srv"));
  ASSERT_NE(server, nullptr);
  ipc::udcon_ptr_t con = std::make_shared<ipc::udcon_t>();
  std::thread accepting([&] { con = ipc::udsrv_accept(server, false); });
  std::this_thread::sleep_for(200ms);
  server.reset();
  accepting.join();
  EXPECT_EQ(con, nullptr);
  // No line: the wait ended on the server's stop, not on its own limit (which says so).
  EXPECT_EQ(log.text(), "");
}

// The accept waits once, for five seconds, and then gives up: the wait's own result (WAIT_TIMEOUT)
// says it ran out, whatever a busy machine added after.
TEST(pipe_server, an_accept_without_a_client_gives_up_after_five_seconds) {
  log_capture_t log;
  auto server = ipc::udsrv_create(win_test::unique_pipe_name("srv"));
  ASSERT_NE(server, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ipc::udsrv_accept(server, false), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 4500ms);
  EXPECT_EQ(log.count("udsrv_accept, WaitForMultipleObjects returned: 102,"), 1) << log.text();
}

// A name that some pipe already serves is refused, whoever took it first. Wine 8 ignores
// FILE_FLAG_FIRST_PIPE_INSTANCE when the existing pipe allows more instances (it simply adds one),
// so under wine only the squatter that allows a single instance is refused; the flag's own case
// runs on Windows.
TEST(pipe_server, a_name_already_served_fails) {
  struct case_t {
    const char* what;
    DWORD squatter_instances;  // 0: our own server holds the name
    bool needs_first_instance_flag;
  };
  const case_t cases[] = {{"a process that allows one instance", 1, false},
                          {"a process that allows any number", PIPE_UNLIMITED_INSTANCES, true},
                          {"another server of ours", 0, true}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_first_instance_flag && running_under_wine()) continue;
    log_capture_t log;
    const std::string name = win_test::unique_pipe_name("srv");
    ipc::udsrv_ptr_t first;
    HANDLE squatter = INVALID_HANDLE_VALUE;
    if (c.squatter_instances == 0) {
      first = ipc::udsrv_create(name);
      ASSERT_NE(first, nullptr);
    } else {
      squatter = ::CreateNamedPipeW(win_test::pipe_path(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_BYTE, c.squatter_instances, 16, 16, 0, nullptr);
      ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(ipc::udsrv_create(name), nullptr);
    EXPECT_EQ(log.count("pipe_pool_top_up - CreateNamedPipeW"), 1);
    if (squatter != INVALID_HANDLE_VALUE) ::CloseHandle(squatter);
  }
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--connect") return connect_main(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
