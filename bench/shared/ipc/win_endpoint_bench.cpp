// Round trip of one samples frame (4108 bytes: 512 frames x 2 channels of float plus the header)
// under Windows: through cmd_endpoint_t to an echoing child process, through a bare overlapped
// pipe loop to an echoing child process, and through a bare pipe loop between two threads of this
// process. Prints the median and p99 of each and their ratios. Never fails.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shared/ipc/cmd_endpoint.h"
#include "shared/ipc/cmd_opcode.h"
#include "tests/shared/ipc/win_pipe_peer.h"

namespace {

// Both sides of the bare loop must agree on this size, since a byte-mode pipe keeps no frame
// boundaries: 12 header bytes plus 4096 of samples.
constexpr uint32_t frame_size = 12 + 512 * 2 * 4;
constexpr int rounds = 2000;

// Each direction asks for 131072 bytes of buffer, room for 31 whole frames, so the single frame in
// flight fits easily.
HANDLE make_server(const std::string& name) {
  return ::CreateNamedPipeW(win_test::pipe_path(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0x20000, 0x20000, 0, nullptr);
}

// The pipe is opened overlapped, so the connect needs its own event to wait on. A client that
// opened the pipe before this call shows up as ERROR_PIPE_CONNECTED, which counts as success; a
// pending connect is waited for without a time limit.
bool connect(HANDLE h) {
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD got = 0;
  bool ok = ::ConnectNamedPipe(h, &ov) || ::GetLastError() == ERROR_PIPE_CONNECTED ||
            (::GetLastError() == ERROR_IO_PENDING && ::GetOverlappedResult(h, &ov, &got, TRUE));
  ::CloseHandle(ov.hEvent);
  return ok;
}

// OPEN_EXISTING needs the pipe to be there already, which is why main creates the server end
// before it starts the peer.
HANDLE open_client(const std::string& name) {
  return ::CreateFileW(win_test::pipe_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

// Reads a full frame (`true`), then writes the same bytes back (`false`). The loop has no exit
// message: it ends when a transfer fails, as it does once the other side closes its handle.
void bare_echo(HANDLE h) {
  std::vector<uint8_t> buf(frame_size);
  while (win_test::io_all(h, buf.data(), frame_size, true) && win_test::io_all(h, buf.data(), frame_size, false)) {
  }
}

// The frame goes back unaltered, so the reply has the request's ticket and the same payload size
// in both directions.
struct echo_sink_t : ipc::cmd_endpoint_sink_it {
  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override { ep->send(cmd); }
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}
};

struct figures_t {
  double median_us, p99_us;
};

// Runs 50 unrecorded rounds first, then times each round separately. The end time is taken before
// `push_back` runs, so growth of the vector is not counted.
figures_t measure(const std::function<void()>& round_trip) {
  std::vector<double> us;
  for (int i = 0; i < 50; ++i) round_trip();
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    round_trip();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  // With 2000 sorted samples these are indices 1000 and 1980. Multiplying before dividing matters:
  // 99 / 100 on its own is 0 in integers.
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

std::vector<uint8_t> samples_frame(uint32_t ticket) {
  std::vector<uint8_t> f(frame_size, 0x3C);
  // The size field counts the header as well as the samples.
  ipc::cmd_hdr_t h{frame_size, ipc::cmd_samples, ipc::cmd_flag_sync, ticket};
  std::memcpy(f.data(), &h, 12);
  return f;
}

}  // namespace

// One executable plays both roles: without arguments it measures, and it starts itself again with
// a mode and a pipe name to get the echoing child.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--echo-bare") {
    bare_echo(open_client(argv[2]));
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--echo-endpoint") {
    HANDLE h = open_client(argv[2]);
    echo_sink_t sink;
    ipc::cmd_endpoint_t ep(h, h, &sink);
    ep.run();
    return 0;
  }

  // Through cmd_endpoint_t, child process.
  figures_t endpoint{};
  {
    const std::string name = win_test::unique_pipe_name("bench_ep");
    HANDLE server = make_server(name);
    const std::string args = "--echo-endpoint " + name;
    HANDLE child = win_test::start_self(std::wstring(args.begin(), args.end()));
    connect(server);
    echo_sink_t unused;
    ipc::cmd_endpoint_t ep(server, server, &unused);
    ep.run_on_thread("bench");
    uint32_t ticket = 1;
    std::vector<uint8_t> frame = samples_frame(ticket);
    endpoint = measure([&] {
      // Every round gets a fresh ticket, warm-up included: the first request carries 2, the last
      // 2051.
      reinterpret_cast<ipc::cmd_hdr_t*>(frame.data())->ticket_id = ++ticket;
      ep.send_r(reinterpret_cast<const ipc::cmd_hdr_t*>(frame.data()));
    });
    // The endpoint is stopped before its handle is closed, because its thread works on that
    // handle.
    ep.run_exit();
    ::CloseHandle(server);
    ::WaitForSingleObject(child, 5000);
    ::CloseHandle(child);
  }
  // Write then read, the mirror image of `bare_echo`. The ticket stays 1, as nothing on this path
  // looks at the header.
  auto bare_loop = [](HANDLE h) {
    std::vector<uint8_t> frame = samples_frame(1);
    return measure([&] {
      win_test::io_all(h, frame.data(), frame_size, false);
      win_test::io_all(h, frame.data(), frame_size, true);
    });
  };
  // Bare overlapped pipe, child process.
  figures_t bare{};
  {
    const std::string name = win_test::unique_pipe_name("bench_bare");
    HANDLE server = make_server(name);
    const std::string args = "--echo-bare " + name;
    HANDLE child = win_test::start_self(std::wstring(args.begin(), args.end()));
    connect(server);
    bare = bare_loop(server);
    ::CloseHandle(server);
    ::WaitForSingleObject(child, 5000);
    ::CloseHandle(child);
  }
  // Bare overlapped pipe, two threads of this process.
  figures_t threads{};
  {
    const std::string name = win_test::unique_pipe_name("bench_thr");
    HANDLE server = make_server(name);
    std::thread echo([&] { bare_echo(open_client(name)); });
    connect(server);
    threads = bare_loop(server);
    ::CloseHandle(server);
    // Joined only after the server handle is closed: until then the echo thread sits in its read
    // and the join would not return.
    echo.join();
  }
  std::printf("round trip of a %u-byte samples frame, %d rounds (microseconds)\n", frame_size, rounds);
  std::printf("%-34s %10s %10s\n", "path", "median", "p99");
  std::printf("%-34s %10.1f %10.1f\n", "cmd_endpoint_t, two processes", endpoint.median_us, endpoint.p99_us);
  std::printf("%-34s %10.1f %10.1f\n", "bare overlapped pipe, two processes", bare.median_us, bare.p99_us);
  std::printf("%-34s %10.1f %10.1f\n", "bare overlapped pipe, two threads", threads.median_us, threads.p99_us);
  // Both ratios use medians. The first shows what the endpoint adds to the bare pipe, the second
  // what crossing a process boundary adds to crossing threads; 1.00 would mean no extra cost.
  std::printf("endpoint / bare (processes): %.2f   bare processes / threads: %.2f\n", endpoint.median_us / bare.median_us,
              bare.median_us / threads.median_us);
  return 0;
}
