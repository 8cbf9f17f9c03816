// The Windows form of the stream connection: a named-pipe handle opened for overlapped I/O, and
// the client connect, which waits at most 5 s in all for a free instance of a busy pipe.
#include <windows.h>

#include <chrono>
#include <thread>

#include "shared/ipc/pipe_name.win32.h"
#include "shared/ipc/unix_domain_connection.h"
#include "shared/lgr.h"

namespace ipc {

std::wstring make_pipe_name(const std::wstring& name) { return L"\\\\.\\pipe\\" + name; }

std::wstring utf8_to_wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

udcon_t::~udcon_t() {
  if (fd != nullptr && fd != INVALID_HANDLE_VALUE) ::CloseHandle(fd);
  fd = INVALID_HANDLE_VALUE;
}

native_handle_t udcon_fd(const udcon_ptr_t& con) { return con ? con->fd : native_handle_invalid; }

void udcon_shutdown(const udcon_ptr_t& con) {
  if (con && con->fd != nullptr && con->fd != INVALID_HANDLE_VALUE) ::CancelIoEx(con->fd, nullptr);
}

bool ud_name_valid(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

udcon_ptr_t udcln_connect(const std::string& name) {
  const std::wstring path = make_pipe_name(utf8_to_wide(name));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  DWORD err = 0;
  for (;;) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::make_shared<udcon_t>(h);
    err = ::GetLastError();
    if (err != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() >= deadline) break;
    // The server's default time-out; a wait that ends without a free instance is tried again
    // until the deadline, so a busy pipe is never waited for without limit.
    if (!::WaitNamedPipeW(path.c_str(), 0)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  lgr_err(lgr_area_rpc, "udcln_connect CreateFileW for: %S failed, GetLastError: %d", path.c_str(), int(err));
  return {};
}

}  // namespace ipc
