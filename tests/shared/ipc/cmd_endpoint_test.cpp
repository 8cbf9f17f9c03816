#include "shared/ipc/cmd_endpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "shared/io/fd_utils.h"
#include "tests/shared/ipc/cmd_endpoint_fixture.h"
#include "tests/shared/runtime_test_util.h"

using namespace tarnel_test;
using ipc::cmd_hdr_t;

namespace {

constexpr char wrong_command_line[] =
    "cmd_endpoint.posix, read_and_dispatch_command - wrong command (size < 0), closing connection";
constexpr char too_large_line[] = "cmd_endpoint.posix, read_and_dispatch_command - wrong command (size: ";
constexpr char cancel_line[] = "cmd_endpoint_t::run, cancelling synchronous command waiters with ticket_ids: ";

void write_all(int fd, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(shared::fd_write_all(fd, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
}

std::vector<uint8_t> read_frame(int fd) {
  cmd_hdr_t hdr;
  if (shared::fd_read_all(fd, &hdr, sizeof hdr) != sizeof hdr) return {};
  std::vector<uint8_t> f(hdr.size);
  std::memcpy(f.data(), &hdr, sizeof hdr);
  const int body = static_cast<int>(hdr.size - sizeof hdr);
  if (body > 0 && shared::fd_read_all(fd, f.data() + sizeof hdr, body) != body) return {};
  return f;
}

// The endpoint under test on one end of a socket pair; the test plays the peer on the other.
struct endpoint_fixture_t {
  socket_pair_t sp;
  recording_sink_t sink;
  ipc::cmd_endpoint_t ep;
  explicit endpoint_fixture_t(uint32_t frame_size_max = ipc::cmd_frame_size_max)
      : ep(sp.fd[0], sp.fd[0], &sink, frame_size_max) {}
  int peer() const { return sp.fd[1]; }
};

}  // namespace

TEST(cmd_endpoint, frame_sizes) {
  constexpr uint32_t max = ipc::cmd_frame_size_max;
  struct row_t {
    uint32_t size;
    bool dispatched;
    const char* line;
    uint32_t bound = max;      // the endpoint's own bound, as constructed
    uint32_t effective = max;  // the bound it keeps
  } const rows[] = {
      {0, false, wrong_command_line},
      {11, false, wrong_command_line},
      {0x80000000u, false, wrong_command_line},
      {12, true, nullptr},
      {13, true, nullptr},
      {max + 1, false, too_large_line},
      {0xFFFFFFF0u, false, wrong_command_line},
      {max, true, nullptr},
      // An endpoint bounded below the protocol's largest frame, as the driver's clients are.
      {64, true, nullptr, 64, 64},
      {65, false, "wrong command (size: 65 above 64), closing connection", 64, 64},
      {max, false, "above 64), closing connection", 64, 64},
      {11, false, wrong_command_line, 64, 64},
      // Bounds outside the frame sizes: a bare header at least, never above the largest frame.
      {12, true, nullptr, 0, 12},
      {13, false, "wrong command (size: 13 above 12)", 0, 12},
      {max + 1, false, too_large_line, 0xFFFFFFFFu, max},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(std::to_string(r.size) + " bound " + std::to_string(r.bound));
    log_capture_t log("frame_sizes");
    endpoint_fixture_t f(r.bound);
    f.ep.run_on_thread("frames");
    std::thread writer([&] {
      // Only the header of a refused frame: the endpoint must not wait for a body.
      cmd_hdr_t hdr{r.size, 0x123, 0, 7};
      std::vector<uint8_t> bytes(r.dispatched ? r.size : sizeof hdr, 0x5A);
      std::memcpy(bytes.data(), &hdr, sizeof hdr);
      write_all(f.peer(), bytes);
    });
    if (r.dispatched) {
      ASSERT_TRUE(f.sink.wait_frames(1));
      auto frames = f.sink.frames();
      ASSERT_EQ(frames[0].size(), r.size);
      EXPECT_EQ(hdr_of(frames[0])->opcode, 0x123);
      EXPECT_EQ(hdr_of(frames[0])->ticket_id, 7u);
      EXPECT_EQ(body_of(hdr_of(frames[0])), std::string(r.size - 12, '\x5A'));
      EXPECT_EQ(f.sink.broken(), 0);
    } else {
      ASSERT_TRUE(f.sink.wait_broken());
      EXPECT_TRUE(f.sink.frames().empty());
      EXPECT_EQ(log.count(r.line), 1) << log.text();
      // The sink hears of the refusal once, before the break.
      const auto events = f.sink.events();
      const std::string refused = "refused " + std::to_string(r.size) + " above " + std::to_string(r.effective);
      EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.begin() + std::min<size_t>(events.size(), 3)),
                (std::vector<std::string>{refused, "broken"}));
    }
    writer.join();
    f.ep.run_exit();
    EXPECT_LE(f.sink.broken(), 1);
  }
}

TEST(cmd_endpoint, frames_written_before_the_end_of_stream_are_dispatched) {
  // Over a socket (the device streams) and over two pipes (the feeder's standard input/output).
  for (bool over_pipes : {false, true}) {
    SCOPED_TRACE(over_pipes ? "pipes" : "socket");
    int rd, wr, peer_wr, peer_rd;
    socket_pair_t sp;
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    if (over_pipes) {
      rd = in[0], peer_wr = in[1], wr = out[1], peer_rd = out[0];
    } else {
      rd = wr = sp.fd[0];
      peer_wr = peer_rd = sp.fd[1];
    }
    recording_sink_t sink;
    ipc::cmd_endpoint_t ep(rd, wr, &sink);
    for (uint32_t t = 1; t <= 3; ++t) write_all(peer_wr, make_frame(0x100, 0x8, t, std::string(t * 1000, 'a')));
    // The peer is gone before the reader looks: data and the end arrive together.
    if (over_pipes) {
      ::close(in[1]);
      in[1] = -1;
    } else {
      sp.close(1);
    }
    ep.run_on_thread("eof");
    ASSERT_TRUE(sink.wait_broken());
    ep.run_exit();
    EXPECT_EQ(sink.events(), (std::vector<std::string>{"started", "frame 1", "frame 2", "frame 3", "broken", "will_end"}));
    EXPECT_EQ(body_of(hdr_of(sink.frames()[2])), std::string(3000, 'a'));
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd != -1) ::close(fd);
    (void)peer_rd;
  }
}

// A bounded request gives up after its limit; the reply that comes later has no waiter and goes
// to the sink, and the next request is answered as usual.
TEST(cmd_endpoint, a_bounded_request_gives_up_and_its_late_reply_goes_to_the_sink) {
  endpoint_fixture_t f;
  f.ep.run_on_thread("bounded");
  auto req = make_frame(0x122, ipc::cmd_flag_sync, 71);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(f.ep.send_r(hdr_of(req), std::chrono::milliseconds(30)), nullptr);
  // It gave up on its own (the peer answers only below); how soon after the limit is a figure of
  // cmd_endpoint_bench.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
  ASSERT_EQ(read_frame(f.peer()).size(), 12u);
  write_all(f.peer(), make_frame(0x122, ipc::cmd_flag_reply, 71, "late"));
  ASSERT_TRUE(f.sink.wait_frames(1));
  EXPECT_EQ(body_of(hdr_of(f.sink.frames()[0])), "late");

  std::thread peer([&] {
    auto got = read_frame(f.peer());
    ASSERT_EQ(got.size(), 12u);
    write_all(f.peer(), make_frame(0x122, ipc::cmd_flag_reply, hdr_of(got)->ticket_id, "on time"));
  });
  auto next = make_frame(0x122, ipc::cmd_flag_sync, 72);
  const cmd_hdr_t* reply = f.ep.send_r(hdr_of(next), std::chrono::seconds(10));
  peer.join();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(body_of(reply), "on time");
  EXPECT_EQ(f.sink.frames().size(), 1u);
}

TEST(cmd_endpoint, reply_that_arrives_before_send_returns_completes_the_request) {
  endpoint_fixture_t f;
  f.ep.run_on_thread("early_reply");
  // A request far larger than the socket buffers: send is still writing while the peer answers.
  const std::string big(4 << 20, 'r');
  std::atomic<bool> reply_read_before_drain{false};
  std::thread peer([&] {
    cmd_hdr_t hdr;
    ASSERT_EQ(shared::fd_read_all(f.peer(), &hdr, sizeof hdr), 12);
    write_all(f.peer(), make_frame(hdr.opcode, ipc::cmd_flag_reply, hdr.ticket_id, "early"));
    // Wait until the endpoint's reader has taken the whole reply off the socket.
    for (int i = 0; i < 60000; ++i) {
      int queued = -1;
      ASSERT_EQ(::ioctl(f.peer(), SIOCOUTQ, &queued), 0);
      if (queued == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reply_read_before_drain = true;
    std::vector<char> rest(hdr.size - sizeof hdr);
    ASSERT_EQ(shared::fd_read_all(f.peer(), rest.data(), static_cast<int>(rest.size())), static_cast<int>(rest.size()));
  });
  auto req = make_frame(0x120, ipc::cmd_flag_sync, 4242, big);
  const cmd_hdr_t* reply = f.ep.send_r(hdr_of(req));
  peer.join();
  ASSERT_NE(reply, nullptr);
  EXPECT_TRUE(reply_read_before_drain);
  EXPECT_EQ(reply->ticket_id, 4242u);
  EXPECT_EQ(reply->flags, ipc::cmd_flag_reply);
  EXPECT_EQ(body_of(reply), "early");
  EXPECT_TRUE(f.sink.frames().empty());
}

TEST(cmd_endpoint, two_waiters_when_the_peer_closes) {
  log_capture_t log("two_waiters");
  endpoint_fixture_t f;
  f.ep.run_on_thread("two_waiters");
  auto request = [&](uint32_t ticket) {
    return std::async(std::launch::async, [&, ticket] {
      auto req = make_frame(0x101, ipc::cmd_flag_sync, ticket);
      return f.ep.send_r(hdr_of(req));
    });
  };
  auto a = request(501);
  auto b = request(502);
  // Both requests have left their threads, so both waiters are registered.
  EXPECT_FALSE(read_frame(f.peer()).empty());
  EXPECT_FALSE(read_frame(f.peer()).empty());
  f.sp.close(1);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.get(), nullptr);
  f.ep.run_exit();
  EXPECT_EQ(f.sink.broken(), 1);
  const std::string text = log.text();
  EXPECT_EQ(log.count(cancel_line), 1) << text;
  const bool listed = text.find(std::string(cancel_line) + "501 502\n") != std::string::npos ||
                      text.find(std::string(cancel_line) + "502 501\n") != std::string::npos;
  EXPECT_TRUE(listed) << text;
}

TEST(cmd_endpoint, routing_is_by_ticket_alone) {
  endpoint_fixture_t f;
  f.ep.run_on_thread("routing");
  auto pending = std::async(std::launch::async, [&] {
    auto req = make_frame(0x102, ipc::cmd_flag_sync | ipc::cmd_flag_json, 77, "{}");
    const cmd_hdr_t* r = f.ep.send_r(hdr_of(req));
    return r ? std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(r), reinterpret_cast<const uint8_t*>(r) + r->size)
             : std::vector<uint8_t>{};
  });
  auto req = read_frame(f.peer());
  ASSERT_EQ(req.size(), 14u);
  EXPECT_EQ(hdr_of(req)->flags, ipc::cmd_flag_sync | ipc::cmd_flag_json);
  // An event (flags 0) with the waiting ticket completes the request ...
  write_all(f.peer(), make_frame(258, 0, 77, "event"));
  auto got = pending.get();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(hdr_of(got)->opcode, 258);
  EXPECT_EQ(body_of(hdr_of(got)), "event");
  // ... and a reply that nobody waits for any more reaches the sink.
  write_all(f.peer(), make_frame(0x102, ipc::cmd_flag_reply, 77, "late"));
  ASSERT_TRUE(f.sink.wait_frames(1));
  EXPECT_EQ(body_of(hdr_of(f.sink.frames()[0])), "late");
}

TEST(cmd_endpoint, body_cut_short_cancels_its_waiter) {
  log_capture_t log("short_body");
  endpoint_fixture_t f;
  f.ep.run_on_thread("short_body");
  auto pending = std::async(std::launch::async, [&] {
    auto req = make_frame(0x103, ipc::cmd_flag_sync, 9);
    return f.ep.send_r(hdr_of(req));
  });
  ASSERT_FALSE(read_frame(f.peer()).empty());
  auto reply = make_frame(0x103, ipc::cmd_flag_reply, 9, "0123456789");
  reply.resize(16);  // the header announces 22 bytes; the peer dies after 16
  write_all(f.peer(), reply);
  f.sp.close(1);
  EXPECT_EQ(pending.get(), nullptr);
  ASSERT_TRUE(f.sink.wait_broken());
  f.ep.run_exit();
  EXPECT_EQ(f.sink.broken(), 1);
  EXPECT_TRUE(f.sink.frames().empty());
  EXPECT_EQ(log.count(cancel_line), 0);  // taken out of the map by the read, cancelled there
}

TEST(cmd_endpoint, send_r_after_the_reader_ended_returns_null_at_once) {
  endpoint_fixture_t f;
  f.ep.run_on_thread("ended");
  f.sp.close(1);
  ASSERT_TRUE(f.sink.wait_broken());
  f.ep.run_exit();
  auto req = make_frame(0x104, ipc::cmd_flag_sync, 11);
  EXPECT_EQ(f.ep.send_r(hdr_of(req)), nullptr);
  EXPECT_EQ(f.ep.send_r(hdr_of(req)), nullptr);
}

TEST(cmd_endpoint, run_exit_in_every_state) {
  {  // never ran
    endpoint_fixture_t f;
    f.ep.run_exit();
    f.ep.run_exit();
  }
  {  // a loop on a foreign thread: run_exit waits for it, the sink hears of no broken connection
    endpoint_fixture_t f;
    std::thread foreign([&] { f.ep.run(); });
    write_all(f.peer(), make_frame(0x105, 0, 1));
    ASSERT_TRUE(f.sink.wait_frames(1));
    f.ep.run_exit();
    foreign.join();
    f.ep.run_exit();  // already over
    EXPECT_EQ(f.sink.broken(), 0);
    // A finished endpoint can still send.
    auto frame = make_frame(0x106, 0, 2, "after");
    f.ep.send(hdr_of(frame));
    EXPECT_EQ(read_frame(f.peer()), frame);
  }
  {  // own thread, asked to stop from the sink (a bare exit command)
    endpoint_fixture_t f;
    f.sink.on_frame = [](const cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) {
      if (cmd->opcode == 1) ep->run_exit_request();
    };
    f.ep.run_on_thread("exit_cmd");
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      auto req = make_frame(0x107, ipc::cmd_flag_sync, 3);
      EXPECT_EQ(f.ep.send_r(hdr_of(req)), nullptr);
      returned = true;
    });
    ASSERT_FALSE(read_frame(f.peer()).empty());
    write_all(f.peer(), make_frame(1, 0, 4));
    waiter.join();
    EXPECT_TRUE(returned);
    f.ep.run_exit();
    EXPECT_EQ(f.sink.broken(), 0);
    EXPECT_EQ(f.sink.events().back(), "will_end");
  }
}

TEST(cmd_endpoint, run_exit_on_the_reader_thread_is_refused) {
  endpoint_fixture_t f;
  std::promise<std::string> what;
  f.sink.on_frame = [&](const cmd_hdr_t*, ipc::cmd_endpoint_t* ep) {
    try {
      ep->run_exit();
      what.set_value("returned");
    } catch (const std::system_error& e) {
      what.set_value(e.code() == std::errc::resource_deadlock_would_occur ? "deadlock" : e.what());
    }
  };
  f.ep.run_on_thread("self_exit");
  write_all(f.peer(), make_frame(0x108, 0, 1));
  EXPECT_EQ(what.get_future().get(), "deadlock");
}

// The owner releases the endpoint from inside its sink (as a client does when a frame says the
// channel is done): the reader leaves, the sink hears nothing more, and nothing dangles (asan).
TEST(cmd_endpoint, an_endpoint_released_inside_its_own_sink_call_stops_calling_the_sink) {
  socket_pair_t sp;
  auto sink = std::make_unique<recording_sink_t>();
  auto ep = std::make_unique<ipc::cmd_endpoint_t>(sp.fd[0], sp.fd[0], sink.get());
  std::promise<void> released;
  sink->on_frame = [&](const cmd_hdr_t*, ipc::cmd_endpoint_t* self) {
    if (self != ep.get()) return;
    ep.reset();
    released.set_value();
  };
  ep->run_on_thread("self_release");
  write_all(sp.fd[1], make_frame(0x108, 0, 1));
  released.get_future().wait();
  // More frames, then the end of the stream: none of it reaches the sink.
  write_all(sp.fd[1], make_frame(0x108, 0, 2));
  write_all(sp.fd[1], make_frame(0x108, 0, 3));
  ::shutdown(sp.fd[1], SHUT_RDWR);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sink->frames().size(), 1u);
  EXPECT_EQ(sink->broken(), 0);
  const auto events = sink->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "will_end"), 0);
}

TEST(cmd_endpoint, exceptions_in_the_reader_are_logged_and_the_loop_reads_on) {
  log_capture_t log("exceptions");
  endpoint_fixture_t f;
  f.sink.on_started = [] { throw std::runtime_error("start hook"); };
  f.sink.on_frame = [](const cmd_hdr_t* cmd, ipc::cmd_endpoint_t*) {
    if (cmd->ticket_id == 1) throw std::runtime_error("bad body");
    if (cmd->ticket_id == 2) throw 42;
  };
  f.ep.run_on_thread("throwing");
  for (uint32_t t = 1; t <= 3; ++t) write_all(f.peer(), make_frame(0x109, 0, t));
  ASSERT_TRUE(f.sink.wait_frames(3));
  f.ep.run_exit();
  const std::string text = log.text();
  EXPECT_NE(text.find("cmd_endpoint_t::run_on_thread, on_cmd_thread_started threw: start hook"), std::string::npos) << text;
  EXPECT_NE(text.find("on_cmd threw on cmd: 0x109, flags: 0x0, ticket_id: 1: bad body"), std::string::npos) << text;
  EXPECT_NE(text.find("on_cmd threw on cmd: 0x109, flags: 0x0, ticket_id: 2: unknown exception"), std::string::npos)
      << text;
  EXPECT_EQ(f.sink.broken(), 0);
}

TEST(cmd_endpoint, send_failures_throw) {
  endpoint_fixture_t f;
  // Sizes a reader would refuse never leave, neither as a frame nor as a request.
  auto bad = make_frame(0x10A, 0, 1);
  reinterpret_cast<cmd_hdr_t*>(bad.data())->size = 11;
  EXPECT_THROW(f.ep.send(hdr_of(bad)), ipc::endpoint_exception_e);
  reinterpret_cast<cmd_hdr_t*>(bad.data())->size = ipc::cmd_frame_size_max + 1;
  EXPECT_THROW(f.ep.send_r(hdr_of(bad)), ipc::endpoint_exception_e);

  f.ep.run_on_thread("send_fail");
  f.sp.close(1);
  auto frame = make_frame(0x10A, 0, 2, "gone");
  try {
    f.ep.send(hdr_of(frame));
    ADD_FAILURE() << "send to a closed peer returned";
  } catch (const ipc::endpoint_exception_e& e) {
    EXPECT_STREQ(e.what(), "cmd_endpoint_t::send - cannot send to pipe, ret code: -1");
  }
  ASSERT_TRUE(f.sink.wait_broken());
  EXPECT_EQ(f.sink.broken(), 1);
}

TEST(cmd_endpoint, reader_thread_is_named_and_brackets_its_loop) {
  endpoint_fixture_t f;
  f.ep.run_on_thread("ep_event_sink_thread");
  write_all(f.peer(), make_frame(0x10B, 0, 1));
  ASSERT_TRUE(f.sink.wait_frames(1));
  f.ep.run_exit();
  EXPECT_EQ(f.sink.thread_name(), "ep_event_sink_t");
  EXPECT_EQ(f.sink.events(), (std::vector<std::string>{"started", "frame 1", "will_end"}));
}

TEST(cmd_endpoint, its_exit_pipe_is_close_on_exec) {
  auto inheritable = [] {
    std::set<int> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(e.path().filename().string());
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags != -1 && !(flags & FD_CLOEXEC)) fds.insert(fd);
    }
    return fds;
  };
  const std::set<int> before = inheritable();
  endpoint_fixture_t f;
  f.ep.run_on_thread("cloexec");
  EXPECT_EQ(inheritable(), before);
}
