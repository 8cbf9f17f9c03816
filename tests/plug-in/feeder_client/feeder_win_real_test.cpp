// The real tarnel-feeder.exe (in a prefix without ASIO drivers), launched as the
// plug-in launches it, driven over its control channel.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plug-in/feeder_client/adc.subprocess.win32.h"
#include "shared/ipc/cmd_json_endpoint.h"
#include "shared/ipc/cmd_opcode.h"
#include "tests/shared/ipc/win_pipe_peer.h"

namespace {

std::wstring feeder_path() {
  wchar_t exe[MAX_PATH];
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path = exe;
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"tarnel-feeder.exe";
}

struct null_sink_t : ipc::cmd_endpoint_sink_it {
  void on_cmd(const ipc::cmd_hdr_t*, ipc::cmd_endpoint_t*) override {}
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}
};

DWORD exit_code_within(HANDLE process, DWORD ms) {
  if (::WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return 0xDEAD;
  DWORD code = 0xBEEF;
  ::GetExitCodeProcess(process, &code);
  return code;
}

class feeder_win_real : public testing::Test {
 protected:
  void SetUp() override {
    asio::adm_subprocess_set_feeder_path_for_tests(feeder_path());
    cx = asio::adm_subprocess_launch();
    ASSERT_NE(cx, nullptr);
  }
  void TearDown() override { asio::adm_subprocess_set_feeder_path_for_tests(L""); }
  bool send_raw(uint32_t size, uint16_t opcode, uint16_t flags, uint32_t ticket) {
    ipc::cmd_hdr_t h{size, opcode, flags, ticket};
    return win_test::io_all(cx->control_write, &h, 12, false);
  }
  // Declared before the context: the endpoint's reader may call it until the context is gone.
  null_sink_t sink;
  std::shared_ptr<asio::adm_subprocess_cx_t> cx;
};

}  // namespace

TEST_F(feeder_win_real, answers_with_empty_values_and_ends_on_the_exit_command) {
  auto ep = asio::adm_event_sink_start(cx, &sink);
  EXPECT_EQ(ep->send_r(ipc::cmd_adm_enum, ipc::json{{"input", true}}), ipc::json::array());
  EXPECT_EQ(ep->send_r(ipc::cmd_adm_enum, ipc::json{{"input", false}}), ipc::json::array());
  // Opcode 1 with the JSON flag and an unknown bare opcode are logged and skipped.
  ep->send(ipc::cmd_exit, ipc::json::object());
  ipc::cmd_hdr_t unknown{12, 999, 0, 4};
  ep->send(&unknown);
  EXPECT_EQ(ep->send_r(ipc::cmd_adm_enum, ipc::json{{"input", true}}), ipc::json::array());
  ipc::cmd_hdr_t exit_cmd{12, ipc::cmd_exit, 0, 5};
  ep->send(&exit_cmd);
  EXPECT_EQ(exit_code_within(cx->process, 30000), 0u);
}

TEST_F(feeder_win_real, a_wrong_length_ends_with_code_0) {
  ASSERT_TRUE(send_raw(8, 300, 0, 1));
  EXPECT_EQ(exit_code_within(cx->process, 30000), 0u);
}

TEST_F(feeder_win_real, closing_the_plug_in_ends_ends_with_code_1) {
  ::CloseHandle(cx->control_write);
  cx->control_write = INVALID_HANDLE_VALUE;
  ::CloseHandle(cx->control_read);
  cx->control_read = INVALID_HANDLE_VALUE;
  EXPECT_EQ(exit_code_within(cx->process, 30000), 1u);
}

TEST_F(feeder_win_real, closing_the_job_ends_the_feeder) {
  ::CloseHandle(cx->job);
  cx->job = INVALID_HANDLE_VALUE;
  EXPECT_NE(exit_code_within(cx->process, 5000), 0xDEADu);
}

// The launching process dies: the job's last handle goes with it, and the feeder ends too. This
// process holds copies of the launcher's pipe ends meanwhile, so the feeder sees no broken pipe:
// only the job can end it.
TEST(feeder_win_launcher_killed, the_feeder_ends_with_its_launcher) {
  const std::wstring pid_file = L"C:\\tarnel_launcher_" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
  ::DeleteFileW(pid_file.c_str());
  ::SetEnvironmentVariableW(L"TARNEL_WIN_LAUNCHER", pid_file.c_str());
  HANDLE launcher = win_test::start_self(L"--launcher");
  ::SetEnvironmentVariableW(L"TARNEL_WIN_LAUNCHER", nullptr);
  ASSERT_NE(launcher, nullptr);
  DWORD feeder_pid = 0;
  unsigned long long ends[2] = {0, 0};  // the launcher's handle values of its two pipe ends
  for (int i = 0; i < 1000 && feeder_pid == 0; ++i) {
    if (FILE* f = _wfopen(pid_file.c_str(), L"r")) {
      if (std::fscanf(f, "%lu %llu %llu", &feeder_pid, &ends[0], &ends[1]) != 3) feeder_pid = 0;
      std::fclose(f);
    }
    if (feeder_pid == 0) ::Sleep(10);
  }
  ASSERT_NE(feeder_pid, 0u);
  HANDLE copies[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(::DuplicateHandle(launcher, reinterpret_cast<HANDLE>(uintptr_t(ends[i])), ::GetCurrentProcess(),
                                  &copies[i], 0, FALSE, DUPLICATE_SAME_ACCESS));
  HANDLE feeder = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, feeder_pid);
  ASSERT_NE(feeder, nullptr);
  EXPECT_EQ(::WaitForSingleObject(feeder, 0), DWORD(WAIT_TIMEOUT));
  ::TerminateProcess(launcher, 9);
  ::CloseHandle(launcher);
  EXPECT_EQ(::WaitForSingleObject(feeder, 5000), DWORD(WAIT_OBJECT_0));
  ::CloseHandle(feeder);
  for (HANDLE h : copies) ::CloseHandle(h);
  ::DeleteFileW(pid_file.c_str());
}

// Launched without standard handles the feeder exits with 1; its debugger line is checked by the
// ctest entry's pattern on wine's debug output.
TEST(feeder_win_null_handles, exits_with_1) {
  std::wstring path = feeder_path();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ::CloseHandle(pi.hThread);
  const DWORD code = exit_code_within(pi.hProcess, 30000);
  ::CloseHandle(pi.hProcess);
  if (code != 1) std::printf("FAILED: exit code %lu\n", code);
  EXPECT_EQ(code, 1u);
}

// The launcher of feeder_win_launcher_killed: starts the feeder, writes its id, waits to be killed.
int main(int argc, char** argv) {
  wchar_t pid_file[MAX_PATH];
  if (argc == 2 && std::string(argv[1]) == "--launcher" &&
      ::GetEnvironmentVariableW(L"TARNEL_WIN_LAUNCHER", pid_file, MAX_PATH) > 0) {
    asio::adm_subprocess_set_feeder_path_for_tests(feeder_path());
    auto cx = asio::adm_subprocess_launch();
    if (!cx) return 3;
    if (FILE* f = _wfopen(pid_file, L"w")) {
      std::fprintf(f, "%u %llu %llu", unsigned(cx->process_id), (unsigned long long)uintptr_t(cx->control_write),
                   (unsigned long long)uintptr_t(cx->control_read));
      std::fclose(f);
    }
    ::Sleep(INFINITE);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
