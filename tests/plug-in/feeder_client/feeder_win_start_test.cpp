// The Windows feeder launch, with this program standing in for tarnel-feeder.exe: started with
// TARNEL_WIN_START_CHILD set, it reports what it got over its standard output.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "plug-in/feeder_client/adc.subprocess.win32.h"
#include "shared/ipc/cmd_json_endpoint.h"
#include "tests/shared/ipc/win_pipe_peer.h"
#include "tests/log_capture.h"

namespace {

constexpr wchar_t child_env[] = L"TARNEL_WIN_START_CHILD";

struct report_t {
  uint32_t in_job;
  uint32_t stdin_write_error;
  uint32_t stdout_read_error;
  uint32_t stderr_invalid;
};

uint32_t refused_io(HANDLE h, bool read) {
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  uint8_t byte = 0;
  DWORD got = 0;
  BOOL ok = read ? ::ReadFile(h, &byte, 1, &got, &ov) : ::WriteFile(h, &byte, 1, &got, &ov);
  DWORD err = ok ? 0 : ::GetLastError();
  if (err == ERROR_IO_PENDING) {
    ::CancelIoEx(h, &ov);
    ::GetOverlappedResult(h, &ov, &got, TRUE);
  }
  ::CloseHandle(ov.hEvent);
  return err;
}

int child_main() {
  report_t r{};
  BOOL in_job = FALSE;
  ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job);
  r.in_job = in_job ? 1 : 0;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  r.stdin_write_error = refused_io(in, false);
  r.stdout_read_error = refused_io(out, true);
  // Launched with INVALID_HANDLE_VALUE, the child reads its standard error as null under wine 8.
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  r.stderr_invalid = err == INVALID_HANDLE_VALUE || err == nullptr ? 1 : 0;
  // One frame: a header, then the report.
  uint8_t frame[12 + sizeof r];
  const ipc::cmd_hdr_t hdr{uint32_t(sizeof frame), 500, 0, 1};
  std::memcpy(frame, &hdr, 12);
  std::memcpy(frame + 12, &r, sizeof r);
  win_test::io_all(out, frame, sizeof frame, false);
  uint8_t byte;
  while (win_test::io_all(in, &byte, 1, true)) {
  }
  return 0;
}

// Reads the child's report frame straight from the plug-in's end.
bool read_report(HANDLE h, report_t& r) {
  uint8_t frame[12 + sizeof r];
  if (!win_test::io_all(h, frame, sizeof frame, true)) return false;
  std::memcpy(&r, frame + 12, sizeof r);
  return true;
}

struct report_sink_t : ipc::cmd_endpoint_sink_it {
  std::mutex m;
  std::condition_variable cv;
  bool got = false;
  report_t r{};
  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t*) override {
    std::lock_guard lk(m);
    if (cmd->size == 12 + sizeof r) std::memcpy(&r, reinterpret_cast<const uint8_t*>(cmd) + 12, sizeof r);
    got = true;
    cv.notify_all();
  }
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}
};

std::wstring own_path() {
  wchar_t exe[MAX_PATH];
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  return exe;
}

class feeder_win_start : public testing::Test {
 protected:
  void SetUp() override {
    ::SetEnvironmentVariableW(child_env, L"1");
    asio::adm_subprocess_set_feeder_path_for_tests(own_path());
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(child_env, nullptr);
    asio::adm_subprocess_set_feeder_path_for_tests(L"");
  }
};

}  // namespace

// Runs first: the process's first two pipes are its own.
TEST_F(feeder_win_start, pipes_job_and_standard_handles) {
  auto cx = asio::adm_subprocess_launch();
  ASSERT_NE(cx, nullptr);
  // The pipes exist under these names: a second instance of a one-instance name is refused.
  for (uint32_t seq : {1u, 2u}) {
    const std::wstring name = asio::adm_anonymous_pipe_name(seq);
    EXPECT_EQ(name, L"\\\\.\\pipe\\com.veltrona.anonymous." + std::to_wstring(::GetCurrentProcessId()) + L"." +
                        std::to_wstring(seq));
    HANDLE again = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 16, 16, 0, nullptr);
    EXPECT_EQ(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_PIPE_BUSY));
    if (again != INVALID_HANDLE_VALUE) ::CloseHandle(again);
  }
  report_sink_t sink;
  auto ep = asio::adm_event_sink_start(cx, &sink);
  ASSERT_NE(ep, nullptr);
  EXPECT_EQ(asio::adm_event_sink_start(cx, &sink), ep);
  {
    std::unique_lock lk(sink.m);
    ASSERT_TRUE(sink.cv.wait_for(lk, std::chrono::seconds(10), [&] { return sink.got; }));
  }
  const report_t r = sink.r;
  // Wine answers IsProcessInJob for the process's own handle without a job as false, so the
  // parent asks with the job (closing_the_job_ends_the_child shows the membership too).
  BOOL in_job = FALSE;
  EXPECT_TRUE(::IsProcessInJob(cx->process, cx->job, &in_job));
  EXPECT_TRUE(in_job);
  EXPECT_EQ(r.stdin_write_error, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(r.stdout_read_error, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(r.stderr_invalid, 1u);
  for (HANDLE h : {cx->control_read, cx->control_write}) {
    DWORD flags = 0xFF;
    ASSERT_TRUE(::GetHandleInformation(h, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  }
  EXPECT_EQ(::WaitForSingleObject(cx->process, 0), DWORD(WAIT_TIMEOUT));
  // The endpoint's reader may call the sink until the endpoint is gone.
  ep.reset();
  cx.reset();
}

TEST_F(feeder_win_start, closing_the_job_ends_the_child) {
  auto cx = asio::adm_subprocess_launch();
  ASSERT_NE(cx, nullptr);
  report_t r{};
  ASSERT_TRUE(read_report(cx->control_read, r));
  ::CloseHandle(cx->job);
  cx->job = INVALID_HANDLE_VALUE;
  EXPECT_EQ(::WaitForSingleObject(cx->process, 5000), DWORD(WAIT_OBJECT_0));
}

TEST_F(feeder_win_start, closing_the_plug_in_ends_lets_the_child_see_the_end) {
  auto cx = asio::adm_subprocess_launch();
  ASSERT_NE(cx, nullptr);
  report_t r{};
  ASSERT_TRUE(read_report(cx->control_read, r));
  ::CloseHandle(cx->control_write);
  cx->control_write = INVALID_HANDLE_VALUE;
  EXPECT_EQ(::WaitForSingleObject(cx->process, 5000), DWORD(WAIT_OBJECT_0));
  DWORD code = 99;
  ::GetExitCodeProcess(cx->process, &code);
  EXPECT_EQ(code, 0u);
}

TEST_F(feeder_win_start, a_missing_executable_fails_without_leaking_handles) {
  log_capture_t log;
  asio::adm_subprocess_set_feeder_path_for_tests(L"C:\\nowhere\\tarnel-feeder.exe");
  DWORD before = 0, after = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &before);
  EXPECT_EQ(asio::adm_subprocess_launch(), nullptr);
  ::GetProcessHandleCount(::GetCurrentProcess(), &after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(log.count("find_tarnel_feeder - tarnel-feeder.exe not found at path: C:\\nowhere\\tarnel-feeder.exe "
                      "everything will likely crash soon"),
            1);
  EXPECT_EQ(log.count("adm_subprocess_launch, CreateProcessW cannot create process: C:\\nowhere\\tarnel-feeder.exe"), 1);
}

// Another thread of the host starts processes that inherit every inheritable handle while the
// plug-in launches: none of them may get a copy of the plug-in's ends (the first pipe's server is
// the plug-in's write end), and the child still sees its standard input end.
class bystanders_t {
 public:
  bystanders_t() {
    m_job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    m_thread = std::thread([this] {
      std::wstring line = L"\"" + own_path() + L"\" --bystander";
      while (!m_stop) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
          continue;
        ::AssignProcessToJobObject(m_job, pi.hProcess);
        ::ResumeThread(pi.hThread);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        ++started;
      }
    });
  }
  ~bystanders_t() {
    stop();
    ::CloseHandle(m_job);  // ends them all
  }
  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  std::atomic<int> started{0};

 private:
  HANDLE m_job = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

bool pipe_name_exists(uint32_t sequence) {
  const std::wstring name = asio::adm_anonymous_pipe_name(sequence);
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const DWORD err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  return err != ERROR_FILE_NOT_FOUND;
}

TEST_F(feeder_win_start, a_process_started_elsewhere_during_the_launch_inherits_no_end_of_the_plug_in) {
  // The next sequence number: the one pipe alive now is this one.
  HANDLE probe_read = INVALID_HANDLE_VALUE, probe_write = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(asio::create_pipe_overlapped(&probe_read, &probe_write, nullptr, 16));
  uint32_t first = 0;
  for (uint32_t seq = 1; seq < 100000 && !first; ++seq)
    if (pipe_name_exists(seq)) first = seq + 1;
  ::CloseHandle(probe_read);
  ::CloseHandle(probe_write);
  ASSERT_NE(first, 0u);

  bystanders_t bystanders;
  // Launches that fail at the process creation run the whole pipe set-up many times a second.
  asio::adm_subprocess_set_feeder_path_for_tests(L"C:\\nowhere\\tarnel-feeder.exe");
  int launches = 0;
  {
    log_capture_t quiet;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    while (elapsed() < std::chrono::seconds(2) || (bystanders.started < 5 && elapsed() < std::chrono::seconds(20))) {
      EXPECT_EQ(asio::adm_subprocess_launch(), nullptr);
      ++launches;
    }
  }
  // One real launch among them: closing the plug-in's end still ends the child.
  asio::adm_subprocess_set_feeder_path_for_tests(own_path());
  auto cx = asio::adm_subprocess_launch();
  bystanders.stop();
  ASSERT_NE(cx, nullptr);
  report_t r{};
  ASSERT_TRUE(read_report(cx->control_read, r));
  ::CloseHandle(cx->control_write);
  cx->control_write = INVALID_HANDLE_VALUE;
  EXPECT_EQ(::WaitForSingleObject(cx->process, 5000), DWORD(WAIT_OBJECT_0));

  int leaked = 0;
  for (int i = 0; i < launches; ++i) leaked += pipe_name_exists(first + 2 * uint32_t(i)) ? 1 : 0;
  EXPECT_EQ(leaked, 0) << "of " << launches << " launches beside " << bystanders.started << " processes";
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bystander") == 0) {
    ::Sleep(INFINITE);
    return 0;
  }
  if (::GetEnvironmentVariableW(child_env, nullptr, 0) > 0) return child_main();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
