#pragma once
// The peer of the Windows pipe tests: the test program started again as a child that relays bytes
// between the pipe under test and a control pipe of the test. What the test writes on the control
// pipe reaches the endpoint from another process; when the test closes the control pipe, the child
// closes its end of the pipe under test and exits.
#include <windows.h>

#include <string>
#include <vector>

namespace win_test {

// A pipe name unique to this process: "tarnel_test.<pid>.<tag>.<n>".
std::string unique_pipe_name(const char* tag);
std::wstring pipe_path(const std::string& name);

// Blocking read or write of exactly n bytes on an overlapped handle; false when the pipe broke.
bool io_all(HANDLE h, void* buf, DWORD n, bool read);

// Starts this program with the arguments after the executable's own path; the handle of the
// child process, or null.
HANDLE start_self(const std::wstring& args, DWORD* pid = nullptr);

// The child side: connects to both pipes and relays until one of them ends. Its exit code.
int relay_main(const std::string& endpoint_pipe, const std::string& control_pipe);

// The test side: the pipe under test (overlapped duplex server end, for the endpoint), the control
// pipe and the relay child, all connected.
class relay_peer_t {
 public:
  relay_peer_t();
  ~relay_peer_t();
  relay_peer_t(const relay_peer_t&) = delete;
  relay_peer_t& operator=(const relay_peer_t&) = delete;

  bool ok() const { return m_ok; }
  HANDLE endpoint_handle() const { return m_endpoint; }
  bool write(const void* data, size_t n) { return io_all(m_control, const_cast<void*>(data), DWORD(n), false); }
  bool write(const std::vector<uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }
  std::vector<uint8_t> read(size_t n);
  // Closes the control pipe and waits for the child to exit: the endpoint's peer is gone.
  void close_peer();

 private:
  HANDLE m_endpoint = INVALID_HANDLE_VALUE;
  HANDLE m_control = INVALID_HANDLE_VALUE;
  HANDLE m_child = nullptr;
  bool m_ok = false;
};

}  // namespace win_test
