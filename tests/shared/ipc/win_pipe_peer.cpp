/*
 * Carries the Windows pipe tests' traffic through a second process. The constructor of
 * relay_peer_t creates two pipe servers and starts the same executable again; that child enters
 * relay_main, opens both pipes as a client and copies bytes in both directions. Reads and writes
 * of the test go to the control pipe, while the endpoint under test holds the server end of the
 * other one. Shutdown follows the same path: closing the control pipe ends the child, which breaks
 * the endpoint's pipe.
 */
#include "tests/shared/ipc/win_pipe_peer.h"

#include <atomic>
#include <thread>

namespace win_test {

std::string unique_pipe_name(const char* tag) {
  static std::atomic<int> serial{0};
  return "tarnel_test." + std::to_string(::GetCurrentProcessId()) + "." + tag + "." + std::to_string(++serial);
}

// Widens character by character, which is right only for ASCII names.
std::wstring pipe_path(const std::string& name) { return L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end()); }

bool io_all(HANDLE h, void* buf, DWORD n, bool read) {
  auto* p = static_cast<uint8_t*>(buf);
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool ok = true;
  while (n > 0 && ok) {
    DWORD got = 0;
    BOOL r = read ? ::ReadFile(h, p, n, &got, &ov) : ::WriteFile(h, p, n, &got, &ov);
    // On an overlapped handle ERROR_IO_PENDING means started, not failed; GetOverlappedResult then
    // blocks until this part is done and gives its byte count.
    if (!r) ok = ::GetLastError() == ERROR_IO_PENDING && ::GetOverlappedResult(h, &ov, &got, TRUE);
    // A read that succeeds with no bytes would make no progress and could loop for ever, so it
    // counts as the end.
    if (ok && got == 0 && read) ok = false;
    p += got;
    n -= got;
  }
  ::CloseHandle(ov.hEvent);
  return ok;
}

HANDLE start_self(const std::wstring& args, DWORD* pid) {
  wchar_t exe[MAX_PATH];
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // The quotes keep an executable path with spaces together as the child's first argument. The
  // string must be writable, since CreateProcessW may modify its command line.
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  ::CloseHandle(pi.hThread);
  if (pid) *pid = pi.dwProcessId;
  return pi.hProcess;
}

namespace {
HANDLE open_client(const std::string& name) {
  return ::CreateFileW(pipe_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

HANDLE make_server(const std::string& name) {
  return ::CreateNamedPipeW(pipe_path(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0x10000, 0x10000, 0, nullptr);
}

bool connect_server(HANDLE h) {
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool ok = ::ConnectNamedPipe(h, &ov) != 0;
  if (!ok) {
    const DWORD err = ::GetLastError();
    DWORD got = 0;
    // A child that opened the pipe before this call yields ERROR_PIPE_CONNECTED, which is a
    // success. Otherwise it has ten seconds to arrive.
    ok = err == ERROR_PIPE_CONNECTED ||
         (err == ERROR_IO_PENDING && ::WaitForSingleObject(ov.hEvent, 10000) == WAIT_OBJECT_0 &&
          ::GetOverlappedResult(h, &ov, &got, FALSE));
    // The kernel may still write to ov after a timeout, so the operation is cancelled and waited
    // for before ov goes out of scope.
    if (!ok && err == ERROR_IO_PENDING) {
      ::CancelIoEx(h, &ov);
      ::GetOverlappedResult(h, &ov, &got, TRUE);
    }
  }
  ::CloseHandle(ov.hEvent);
  return ok;
}

void relay(HANDLE from, HANDLE to) {
  std::vector<uint8_t> buf(0x10000);
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(from, buf.data(), DWORD(buf.size()), &got, &ov) &&
        !(::GetLastError() == ERROR_IO_PENDING && ::GetOverlappedResult(from, &ov, &got, TRUE)))
      break;
    // Passes on whatever one read returned without waiting for a full buffer, so part of a frame
    // reaches the other side as it was sent.
    if (got > 0 && !io_all(to, buf.data(), got, false)) break;
  }
  ::CloseHandle(ov.hEvent);
}
}  // namespace

int relay_main(const std::string& endpoint_pipe, const std::string& control_pipe) {
  HANDLE ep = open_client(endpoint_pipe);
  HANDLE ctl = open_client(control_pipe);
  if (ep == INVALID_HANDLE_VALUE || ctl == INVALID_HANDLE_VALUE) return 3;
  // The control pipe's end decides: when the test closes it, the pipe under test closes too.
  std::thread up([&] { relay(ep, ctl); });
  // This thread may stay blocked reading the endpoint's pipe, so it is not joined; ExitProcess
  // ends it.
  up.detach();
  relay(ctl, ep);
  ::CloseHandle(ep);
  ::ExitProcess(0);
}

relay_peer_t::relay_peer_t() {
  const std::string ep_name = unique_pipe_name("ep"), ctl_name = unique_pipe_name("ctl");
  m_endpoint = make_server(ep_name);
  m_control = make_server(ctl_name);
  if (m_endpoint == INVALID_HANDLE_VALUE || m_control == INVALID_HANDLE_VALUE) return;
  const std::string args = "--relay " + ep_name + " " + ctl_name;
  // Both pipes must exist by now, because the child opens each of them once without retrying.
  m_child = start_self(std::wstring(args.begin(), args.end()));
  m_ok = m_child && connect_server(m_endpoint) && connect_server(m_control);
}

relay_peer_t::~relay_peer_t() {
  // The endpoint's handle stays open until here, so an endpoint using it has to be destroyed
  // before the peer.
  close_peer();
  if (m_endpoint != INVALID_HANDLE_VALUE) ::CloseHandle(m_endpoint);
}

std::vector<uint8_t> relay_peer_t::read(size_t n) {
  std::vector<uint8_t> out(n);
  if (!io_all(m_control, out.data(), DWORD(n), true)) out.clear();
  return out;
}

void relay_peer_t::close_peer() {
  // The close comes before the wait, since it is what makes the child exit. Resetting both handles
  // lets the destructor call this again after a test already has.
  if (m_control != INVALID_HANDLE_VALUE) {
    ::CloseHandle(m_control);
    m_control = INVALID_HANDLE_VALUE;
  }
  if (m_child) {
    ::WaitForSingleObject(m_child, 10000);
    ::CloseHandle(m_child);
    m_child = nullptr;
  }
}

}  // namespace win_test
