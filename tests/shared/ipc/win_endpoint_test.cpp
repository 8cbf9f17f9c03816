// The Windows command endpoint against a peer in another process (a relay child of this program).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "shared/ipc/cmd_endpoint.h"
#include "shared/ipc/unix_domain_connection.h"
#include "shared/threading_utils.h"
#include "shared/threading_utils.win32.h"
#include "tests/shared/ipc/win_pipe_peer.h"
#include "tests/log_capture.h"

using namespace std::chrono_literals;
using win_test::relay_peer_t;

namespace {

// Builds a whole frame: the 12-byte header followed by fill bytes, so size 20 gives 8 bytes of
// fill. A size below 12 still yields a 12-byte buffer, while the header carries the size as given.
std::vector<uint8_t> frame(uint32_t size, uint16_t opcode, uint16_t flags, uint32_t ticket, uint8_t fill = 0x5A) {
  std::vector<uint8_t> f(size < 12 ? 12 : size, fill);
  ipc::cmd_hdr_t h{size, opcode, flags, ticket};
  std::memcpy(f.data(), &h, 12);
  return f;
}

// Fewer than 12 bytes, such as the empty result of a failed read, give an all-zero header, so the
// caller's comparison fails instead of reading past the end.
ipc::cmd_hdr_t header_of(const std::vector<uint8_t>& bytes) {
  ipc::cmd_hdr_t h{};
  if (bytes.size() >= 12) std::memcpy(&h, bytes.data(), 12);
  return h;
}

// Collects what the endpoint hands to its sink on the reader thread, for the test thread to wait
// on. Frames are copied, so they can be compared after the callback has returned. The mutex guards
// frames and broken; on_frame has no lock and must be set before frames can arrive.
struct recorder_t : ipc::cmd_endpoint_sink_it {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> frames;
  int broken = 0;
  std::function<void(const ipc::cmd_hdr_t*, ipc::cmd_endpoint_t*)> on_frame;

  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override {
    // The hook runs before the lock is taken and before the frame is recorded. It can call back
    // into the endpoint without holding m, and once wait_frames returns for this frame the hook
    // has finished.
    if (on_frame) on_frame(cmd, ep);
    std::lock_guard lk(m);
    const auto* p = reinterpret_cast<const uint8_t*>(cmd);
    frames.emplace_back(p, p + cmd->size);
    cv.notify_all();
  }
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {
    std::lock_guard lk(m);
    // A count and not a flag, so that a second report for the same connection would show.
    ++broken;
    cv.notify_all();
  }
  bool wait_frames(size_t n) {
    std::unique_lock lk(m);
    // The limit turns a missing frame into a failed expectation instead of a test that hangs.
    return cv.wait_for(lk, 10s, [&] { return frames.size() >= n; });
  }
  bool wait_broken() {
    std::unique_lock lk(m);
    return cv.wait_for(lk, 10s, [&] { return broken > 0; });
  }
};

}  // namespace

TEST(win_endpoint, reply_arriving_while_its_request_is_written_is_delivered) {
  relay_peer_t peer;
  ASSERT_TRUE(peer.ok());
  recorder_t sink;
  ipc::cmd_endpoint_t ep(peer.endpoint_handle(), peer.endpoint_handle(), &sink);
  ep.run_on_thread("win_endpoint_test");
  // Far more than the pipes buffer: the write stays pending until the test drains it.
  const auto request = frame(1u << 20, 300, ipc::cmd_flag_sync, 41);
  // The reply lives in the caller thread's own buffer: copy it there.
  std::vector<uint8_t> reply;
  std::thread caller([&] {
    const auto* r = ep.send_r(reinterpret_cast<const ipc::cmd_hdr_t*>(request.data()));
    if (r) reply.assign(reinterpret_cast<const uint8_t*>(r), reinterpret_cast<const uint8_t*>(r) + r->size);
  });
  // Taking only the header proves that the write has begun while most of the body is still stuck
  // behind it. The reply goes out at that point, and the remaining bytes are drained only
  // afterwards, so the endpoint has to read while its own write is pending.
  EXPECT_EQ(header_of(peer.read(12)).ticket_id, 41u);
  ASSERT_TRUE(peer.write(frame(20, 300, ipc::cmd_flag_reply, 41, 0x33)));
  EXPECT_EQ(peer.read(request.size() - 12).size(), request.size() - 12);
  caller.join();
  EXPECT_EQ(reply, frame(20, 300, ipc::cmd_flag_reply, 41, 0x33));
  // The reply's ticket matched the waiting request, so it went to the caller and not to the sink
  // as well.
  EXPECT_TRUE(sink.frames.empty());
}

TEST(win_endpoint, two_threads_get_their_own_replies_in_any_order) {
  relay_peer_t peer;
  ASSERT_TRUE(peer.ok());
  recorder_t sink;
  ipc::cmd_endpoint_t ep(peer.endpoint_handle(), peer.endpoint_handle(), &sink);
  ep.run_on_thread("");
  uint32_t got[2] = {0, 0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i)
    callers.emplace_back([&, i] {
      const auto req = frame(16, 300, ipc::cmd_flag_sync, 7 + i);
      const auto* r = ep.send_r(reinterpret_cast<const ipc::cmd_hdr_t*>(req.data()));
      // Byte 12 is the first one after the header, which is the fill value and tells the two
      // replies apart.
      if (r) got[i] = reinterpret_cast<const uint8_t*>(r)[12];
    });
  // Both requests must have left before any reply is sent. Their order on the pipe depends on the
  // threads, so only the sizes are checked.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(peer.read(16).size(), 16u);
  // Ticket 8 is answered before ticket 7. Handing out replies in the order of the requests could
  // swap the values; matching by ticket gives 0x77 to caller 0 and 0x88 to caller 1.
  ASSERT_TRUE(peer.write(frame(13, 300, ipc::cmd_flag_reply, 8, 0x88)));
  ASSERT_TRUE(peer.write(frame(13, 300, ipc::cmd_flag_reply, 7, 0x77)));
  for (auto& t : callers) t.join();
  EXPECT_EQ(got[0], 0x77u);
  EXPECT_EQ(got[1], 0x88u);
}

TEST(win_endpoint, frames_without_waiter_go_to_the_sink) {
  relay_peer_t peer;
  ASSERT_TRUE(peer.ok());
  recorder_t sink;
  ipc::cmd_endpoint_t ep(peer.endpoint_handle(), peer.endpoint_handle(), &sink);
  ep.run_on_thread("");
  ASSERT_TRUE(peer.write(frame(20, 300, ipc::cmd_flag_reply, 99)));  // a reply nobody waits for
  ASSERT_TRUE(peer.write(frame(12, 301, 0, 100)));                     // header only
  ASSERT_TRUE(sink.wait_frames(2));
  EXPECT_EQ(header_of(sink.frames[0]).ticket_id, 99u);
  EXPECT_EQ(sink.frames[0].size(), 20u);
  // A frame of exactly 12 bytes has no body and must be delivered without waiting for more bytes.
  EXPECT_EQ(sink.frames[1].size(), 12u);
  EXPECT_EQ(header_of(sink.frames[1]).opcode, 301);
}

TEST(win_endpoint, malformed_sizes_end_the_loop_without_a_sink_call) {
  // One below the header's own length and one above the largest frame: the nearest invalid sizes
  // on either side.
  for (uint32_t size : {11u, ipc::cmd_frame_size_max + 1}) {
    SCOPED_TRACE(size);
    log_capture_t log;
    relay_peer_t peer;
    ASSERT_TRUE(peer.ok());
    recorder_t sink;
    ipc::cmd_endpoint_t ep(peer.endpoint_handle(), peer.endpoint_handle(), &sink);
    std::thread loop([&] { ep.run(); });
    ipc::cmd_hdr_t h{size, 300, 0, 5};
    // Nothing follows the header, so the loop has to reject the frame from the size field alone;
    // waiting for a body would hang the join below.
    ASSERT_TRUE(peer.write(&h, 12));
    loop.join();  // the loop ended by itself
    EXPECT_TRUE(sink.frames.empty());
    // A bad size ends the loop but is not reported to the sink as a broken connection.
    EXPECT_EQ(sink.broken, 0);
    EXPECT_EQ(log.count("cmd_endpoint_t::run, gotten wrong length of a command with size: " + std::to_string(size)), 1);
  }
}

TEST(win_endpoint, peer_closing_breaks_once_and_cancels_every_waiter) {
  log_capture_t log;
  relay_peer_t peer;
  ASSERT_TRUE(peer.ok());
  recorder_t sink;
  ipc::cmd_endpoint_t ep(peer.endpoint_handle(), peer.endpoint_handle(), &sink);
  ep.run_on_thread("");
  // Deliberately not in ascending order: the log line expected below lists them sorted, as 5 9 12.
  const uint32_t tickets[] = {12, 5, 9};
  std::atomic<int> nulls{0};
  std::vector<std::thread> callers;
  for (uint32_t t : tickets)
    callers.emplace_back([&, t] {
      const auto req = frame(12, 300, ipc::cmd_flag_sync, t);
      if (!ep.send_r(reinterpret_cast<const ipc::cmd_hdr_t*>(req.data()))) ++nulls;
    });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(peer.read(12).size(), 12u);  // all three are waiting
  peer.close_peer();
  for (auto& t : callers) t.join();
  EXPECT_EQ(nulls, 3);
  ASSERT_TRUE(sink.wait_broken());
  // The loop is ended before the count is read, so that a second report could no longer arrive
  // after the check.
  ep.run_exit();
  EXPECT_EQ(sink.broken, 1);
  EXPECT_EQ(log.count("cmd_endpoint_t::run, cancelling synchronous command waiters with ticket_ids: 5 9 12\n"), 1);
  // After the end a request is not sent and returns at once.
  const auto late = frame(12, 300, ipc::cmd_flag_sync, 77);
  // With the loop over, nobody would deliver a reply or cancel a new waiter, so the call has to
  // return null by itself.
  EXPECT_EQ(ep.send_r(reinterpret_cast<const ipc::cmd_hdr_t*>(late.data())), nullptr);
}

TEST(win_endpoint, close_in_the_middle_of_a_reply_body_cancels_that_request) {
  relay_peer_t peer;
  ASSERT_TRUE(peer.ok());
  recorder_t sink;
  ipc::cmd_endpoint_t ep(peer.endpoint_handle(), peer.endpoint_handle(), &sink);
  ep.run_on_thread("");
  // A non-null start value that is never dereferenced: the null checked at the end can only have
  // come from send_r.
  const ipc::cmd_hdr_t* reply = reinterpret_cast<const ipc::cmd_hdr_t*>(1);
  std::thread caller([&] {
    const auto req = frame(12, 300, ipc::cmd_flag_sync, 3);
    reply = ep.send_r(reinterpret_cast<const ipc::cmd_hdr_t*>(req.data()));
  });
  EXPECT_EQ(peer.read(12).size(), 12u);
  auto partial = frame(100, 300, ipc::cmd_flag_reply, 3);
  // 32 of the announced 100 bytes: the header and 20 of the 88 body bytes. The ticket is already
  // known when the pipe ends, yet the caller must not receive the incomplete reply.
  partial.resize(32);
  ASSERT_TRUE(peer.write(partial));
  peer.close_peer();
  caller.join();
  EXPECT_EQ(reply, nullptr);
  EXPECT_TRUE(sink.wait_broken());
}

TEST(win_endpoint, window_message_during_a_half_read_frame_is_dispatched) {
  relay_peer_t peer;
  ASSERT_TRUE(peer.ok());
  recorder_t sink;
  ipc::cmd_endpoint_t ep(peer.endpoint_handle(), peer.endpoint_handle(), &sink);
  // Static because the window procedure is a lambda without captures, as the conversion to a plain
  // function pointer requires.
  static std::atomic<int> dispatched{0};
  std::atomic<HWND> window{nullptr};
  std::thread loop([&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == WM_USER + 7) {
        ++dispatched;
        return 0;
      }
      return ::DefWindowProcW(h, msg, w, l);
    };
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"tarnel_win_endpoint_test";
    ::RegisterClassW(&wc);
    // A window belongs to the thread that creates it, and its posted messages are dispatched only
    // there. It is therefore created, served by run and destroyed on this one thread; the atomic
    // handle tells the test thread when it exists.
    window = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ep.run();
    ::DestroyWindow(window);
  });
  while (!window) std::this_thread::sleep_for(1ms);
  const auto f = frame(40, 302, 0, 1, 0x44);
  // 18 bytes are the header and 6 of the 28 body bytes, so the loop is left waiting for the other
  // 22 when the message is posted.
  ASSERT_TRUE(peer.write(f.data(), 18));  // the header and part of the body
  ::PostMessageW(window, WM_USER + 7, 0, 0);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (dispatched == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(dispatched, 1);
  // The message got through, but the incomplete frame must not have been delivered yet.
  EXPECT_TRUE(sink.frames.empty());
  ASSERT_TRUE(peer.write(f.data() + 18, f.size() - 18));
  ASSERT_TRUE(sink.wait_frames(1));
  EXPECT_EQ(sink.frames[0], f);
  // Ends run on the other thread; without it the join would wait for ever.
  ep.run_exit();
  loop.join();
}

TEST(win_endpoint, reader_thread_cannot_wait_for_itself) {
  log_capture_t log;
  relay_peer_t peer;
  ASSERT_TRUE(peer.ok());
  recorder_t sink;
  ipc::cmd_endpoint_t ep(peer.endpoint_handle(), peer.endpoint_handle(), &sink);
  bool exit_threw = false, request_null = false;
  // The hook is called from on_cmd and so on the reader thread. There run_exit has to throw, and a
  // synchronous request has to return null, because the thread that would read the reply is the
  // one asking.
  sink.on_frame = [&](const ipc::cmd_hdr_t*, ipc::cmd_endpoint_t* e) {
    try {
      e->run_exit();
    } catch (const std::system_error&) {
      exit_threw = true;
    }
    const auto req = frame(12, 300, ipc::cmd_flag_sync, 55);
    request_null = e->send_r(reinterpret_cast<const ipc::cmd_hdr_t*>(req.data())) == nullptr;
  };
  ep.run_on_thread("");
  ASSERT_TRUE(peer.write(frame(12, 301, 0, 1)));
  // The frame is recorded only after the hook has returned, so both flags have their final values
  // once this wait succeeds.
  ASSERT_TRUE(sink.wait_frames(1));
  EXPECT_TRUE(exit_threw);
  EXPECT_TRUE(request_null);
  EXPECT_EQ(log.count("called on the reader thread"), 1);
}

TEST(win_endpoint, connect_waits_for_a_busy_pipe_and_fails_on_a_missing_one) {
  const std::string name = win_test::unique_pipe_name("busy");
  const std::wstring path = win_test::pipe_path(name);
  // The limit of one instance makes the pipe busy as soon as the first client is in, which is the
  // state the second connect has to wait out.
  HANDLE server = ::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE first = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ipc::udcon_ptr_t second;
  const auto t0 = std::chrono::steady_clock::now();
  std::thread connecting([&] { second = ipc::udcln_connect(name); });
  std::this_thread::sleep_for(300ms);
  ::CloseHandle(first);
  ::DisconnectNamedPipe(server);
  // After the disconnect the instance has to listen again before the waiting client can get in.
  // The overlapped form returns at once and leaves the test thread free to join.
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::ConnectNamedPipe(server, &ov);
  connecting.join();
  EXPECT_NE(second, nullptr);
  // The pipe stayed occupied for about 300 ms; the lower bound leaves some room for timer
  // granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
  second.reset();
  // The pending connect may still refer to ov, which lives on this stack. It is cancelled and
  // waited for before the event and the pipe are closed.
  DWORD got;
  ::CancelIoEx(server, &ov);
  ::GetOverlappedResult(server, &ov, &got, TRUE);
  ::CloseHandle(ov.hEvent);
  ::CloseHandle(server);

  log_capture_t log;
  EXPECT_EQ(ipc::udcln_connect(win_test::unique_pipe_name("missing")), nullptr);
  EXPECT_EQ(log.count("udcln_connect CreateFileW for: \\\\.\\pipe\\tarnel_test."), 1);
}

TEST(win_endpoint, thread_naming_without_set_thread_description_raises_and_swallows) {
  // Compared as a difference, since threads named by earlier tests may already have raised the
  // count.
  const uint32_t before = shared::set_thread_name_raised_count();
  shared::set_thread_name("named");
  EXPECT_EQ(shared::set_thread_name_raised_count(), before);  // wine 8 has SetThreadDescription
  shared::set_thread_name_hide_description(true);
  // The thread is joined before the function is made visible again, so its naming is sure to take
  // the raising path. Were the exception not swallowed, it would end the whole program.
  std::thread([] { shared::set_thread_name("raised"); }).join();
  shared::set_thread_name_hide_description(false);
  EXPECT_EQ(shared::set_thread_name_raised_count(), before + 1);
}

int main(int argc, char** argv) {
  // Checked before the test framework starts: a child that went on would run all the tests itself
  // and start further children.
  if (argc == 4 && std::string(argv[1]) == "--relay") return win_test::relay_main(argv[2], argv[3]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
