// The JSON endpoint over a real socket pair: the bytes on the wire, the stack/heap boundary with its
// log line, parse failures, bare frames, and a samples request answered through the codec.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/ipc/cmd_json_endpoint.h"
#include "shared/ipc/cmd_samples.h"
#include "tests/shared/ipc/cmd_frame_table.h"
#include "tests/log_capture.h"

namespace {

using ipc::json;

// Reads exactly n bytes from fd, or fewer when the peer closes; waits at most a minute.
std::vector<uint8_t> read_n(int fd, size_t n) {
  std::vector<uint8_t> out;
  // A stream socket may hand over a frame in pieces, so reading goes on until n bytes are there.
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or a poll error ends the read with what has arrived, so a frame that never comes
    // shows up as a failed comparison and not as a hanging test.
    if (poll(&p, 1, 60000) <= 0) break;
    uint8_t buf[8192];
    // Asking for no more than the missing bytes leaves the start of a following frame in the
    // socket for the next call.
    const ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

// One frame from fd: its header, then its body.
std::vector<uint8_t> read_frame(int fd) {
  std::vector<uint8_t> frame = read_n(fd, 12);
  // Without a full header there is no size to go by; the short result goes back to the caller,
  // whose comparison then fails.
  if (frame.size() < 12) return frame;
  uint32_t size;
  std::memcpy(&size, frame.data(), 4);
  // The size field counts the header too: a frame of 67 bytes has 55 left to read after the first
  // 12.
  const std::vector<uint8_t> body = read_n(fd, size - 12);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// Returns void because ASSERT_EQ can only be used in such a function. MSG_NOSIGNAL makes a write
// to a closed socket fail the assertion instead of ending the program with SIGPIPE.
void write_all(int fd, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Records the JSON frames it receives.
struct recording_sink_t : ipc::cmd_json_endpoint_sink_t {
  // Guards got and broken, as frames arrive on the endpoint's thread while the test body looks at
  // them.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<uint16_t, json>> got;
  bool broken = false;
  void on_cmd_json(const ipc::cmd_hdr_t* cmd, const json& body, ipc::cmd_json_endpoint_t* ep) override {
    EXPECT_NE(ep, nullptr);
    std::lock_guard l(m);
    // Stores a copy of the body, so the entry stays valid after the callback has returned.
    got.emplace_back(cmd->opcode, body);
    cv.notify_all();
  }
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {
    std::lock_guard l(m);
    broken = true;
    cv.notify_all();
  }
  // The predicate is tested before the first wait, so frames that arrived before the call count as
  // well. The result is false if fewer than n are there after a minute.
  bool wait_for(size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(60), [&] { return got.size() >= n; });
  }
};

class cmd_json_endpoint_test : public ::testing::Test {
 protected:
  // One end of the pair belongs to the endpoint, for reading and writing alike; the test drives
  // the other end with raw bytes, so both directions are checked without a second endpoint.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    mine = fds[0];
    peer = fds[1];
    ep = std::make_unique<ipc::cmd_json_endpoint_t>(mine, mine, &sink);
    ep->run_on_thread("test_json_ep");
  }
  // The endpoint goes first, because its thread uses the descriptor and the sink; closing mine
  // earlier would pull the socket from under it. The fixture closes both descriptors itself.
  void TearDown() override {
    ep.reset();
    close_peer();
    close(mine);
  }
  void close_peer() {
    if (peer >= 0) close(peer);
    // Marks the end as closed, so TearDown does not close the same number again after a test has
    // closed it early.
    peer = -1;
  }
  recording_sink_t sink;
  int mine = -1, peer = -1;
  std::unique_ptr<ipc::cmd_json_endpoint_t> ep;
};

TEST_F(cmd_json_endpoint_test, puts_the_table_on_the_wire) {
  for (const cmd_frame_case_t& c : cmd_json_frame_table()) {
    SCOPED_TRACE(c.what);
    if (c.flags == ipc::cmd_flag_sync) {
      // A request takes the next ticket: make it the table's, answer it from the peer.
      cmd_ticket_id_reset(c.ticket);
      // send_r blocks until its reply is there, so the peer has to read and answer on a thread of
      // its own.
      std::thread peer_side([&] {
        EXPECT_EQ(read_frame(peer), c.expected);
        // The reply carries the ticket as its body, [7] for ticket 7, so the comparison below
        // shows that this very reply reached the waiting call.
        const ipc::cmd_json_frame_t reply =
            ipc::cmd_json_build(c.opcode, ipc::cmd_flag_reply, c.ticket, json::array({c.ticket}));
        const auto* p = reinterpret_cast<const uint8_t*>(reply.hdr);
        write_all(peer, std::vector<uint8_t>(p, p + reply.hdr->size));
      });
      EXPECT_EQ(ep->send_r(c.opcode, c.body), json::array({c.ticket}));
      // Joined within the round, since the thread uses c and the test's state by reference.
      peer_side.join();
    } else {
      // This form takes flags and ticket from the caller and adds only the JSON flag: 0x2 goes out
      // as 0x0A, 0 as 0x08.
      ep->send(c.opcode, c.flags, c.ticket, c.body);
      EXPECT_EQ(read_frame(peer), c.expected);
    }
  }

  // A command without reply takes a new ticket and flags 0x8.
  cmd_ticket_id_reset(41);
  ep->send(ipc::cmd_ad_stream_ready, json{{"dev_id", "3"}});
  EXPECT_EQ(read_frame(peer), cmd_frame_bytes({0x1A, 0, 0, 0, 0x20, 0x01, 0x08, 0, 41, 0, 0, 0}, R"({"dev_id":"3"})"));

  // The exit command is a bare header with flags 0.
  const ipc::cmd_hdr_t exit_cmd{12, ipc::cmd_exit, 0, 42};
  ep->send(&exit_cmd);
  EXPECT_EQ(read_frame(peer), (std::vector<uint8_t>{0x0C, 0, 0, 0, 0x01, 0, 0, 0, 42, 0, 0, 0}));
}

// The limit is 4096 bytes for the whole frame: 4082 letters + 2 quotes + 12 header bytes give
// exactly 4096, and one letter more gives 4097. Both sizes must arrive complete; only the larger
// one may leave the log line.
TEST_F(cmd_json_endpoint_test, text_of_4084_bytes_fits_the_stack_frame_4085_goes_to_the_heap) {
  log_capture_t log;
  const json fits = std::string(4082, 'a');  // "..." : 4084 bytes of text
  const json over = std::string(4083, 'a');
  ep->send(ipc::cmd_ad_name, ipc::cmd_flag_reply, 9, fits);
  std::vector<uint8_t> frame = read_frame(peer);
  ASSERT_EQ(frame.size(), 4096u);
  EXPECT_EQ(frame[6], 0x0A);
  // Has to be checked before the longer text is sent, because the captured log keeps growing and
  // would then contain the words.
  EXPECT_EQ(log.text().find("too small"), std::string::npos) << log.text();

  ep->send(ipc::cmd_ad_name, ipc::cmd_flag_reply, 9, over);
  frame = read_frame(peer);
  ASSERT_EQ(frame.size(), 4097u);
  // The size 4097 is 0x1001, so its low bytes are 0x01, 0x10; the flags are reply and JSON
  // together, 0x0A.
  const std::vector<uint8_t> expected_header = {0x01, 0x10, 0, 0, 0x10, 0x01, 0x0A, 0, 9, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 12), expected_header);
  EXPECT_EQ(std::string(frame.begin() + 12, frame.end()), over.dump());
  EXPECT_TRUE(log.contains(" err ")) << log.text();
  EXPECT_TRUE(log.contains(": cmd_json_endpoint_t::send cmd buffer is too small, we will use longer slower function "
                           "cmd: 0x110, flags: 0x2 ticket_id: 9\n"))
      << log.text();

  // The first form logs the flags it passes (0x8); send_r logs 0x1.
  cmd_ticket_id_reset(500);
  ep->send(ipc::cmd_ad_name, over);
  EXPECT_EQ(read_frame(peer).size(), 4097u);
  EXPECT_TRUE(log.contains("function cmd: 0x110, flags: 0x8 ticket_id: 500\n")) << log.text();
  std::thread peer_side([&] {
    const std::vector<uint8_t> request = read_frame(peer);
    EXPECT_EQ(request.size(), 4097u);
    EXPECT_EQ(request[6], 0x09);
    // Answers ticket 501, one after the 500 that the send above has taken: 0x01F5, low byte first.
    // The size 0x10 is 12 + 4 for the text null.
    write_all(peer, cmd_frame_bytes({0x10, 0, 0, 0, 0x10, 0x01, 0x0A, 0, 0xF5, 0x01, 0, 0}, "null"));
  });
  // A lost connection gives null as well, so it is the checks in the peer thread and the log line
  // below that show the long request really went through.
  EXPECT_TRUE(ep->send_r(ipc::cmd_ad_name, over).is_null());
  peer_side.join();
  EXPECT_TRUE(log.contains(": cmd_json_endpoint_t::send_r cmd buffer is too small, we will use longer slower "
                           "function cmd: 0x110, flags: 0x1 ticket_id: 501\n"))
      << log.text();
}

// 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte, so turning the value into
// text throws the JSON library's error 316.
TEST_F(cmd_json_endpoint_test, invalid_utf8_throws_before_anything_is_sent) {
  try {
    ep->send(ipc::cmd_ad_name, json{{"dev_id", std::string("\xC3", 1)}});
    FAIL() << "sent";
  } catch (const json::type_error& e) {
    EXPECT_EQ(e.id, 316);
  }
  // The next frame the peer reads must be this one; any byte left over from the failed send would
  // come first and spoil the comparison.
  ep->send(ipc::cmd_ad_name, 0, 3, json(1));
  EXPECT_EQ(read_frame(peer), cmd_frame_bytes({0x0D, 0, 0, 0, 0x10, 0x01, 0x08, 0, 3, 0, 0, 0}, "1"));
}

TEST_F(cmd_json_endpoint_test, reply_that_does_not_parse_throws_from_send_r) {
  // Fixes the ticket the request will take, so the peer can answer it with a header written by
  // hand.
  cmd_ticket_id_reset(77);
  std::thread peer_side([&] {
    read_frame(peer);
    write_all(peer, cmd_frame_bytes({0x0F, 0, 0, 0, 0x10, 0x01, 0x0A, 0, 77, 0, 0, 0}, "tru"));
  });
  // The failure has to surface in the caller waiting in send_r, where it can be caught, and not on
  // the endpoint's reading thread.
  try {
    ep->send_r(ipc::cmd_ad_name, json{{"dev_id", "3"}});
    FAIL() << "no exception";
  } catch (const ipc::cmd_json_exception_e& e) {
    const std::string what = e.what();
    // rfind with position 0 matches at the start only, which makes it a prefix test. The 14 bytes
    // compared below are the 11 of the label and the 3 of the body.
    EXPECT_EQ(what.rfind("cmd_json_parse: ", 0), 0u) << what;
    EXPECT_EQ(what.substr(what.size() - 14), " cmd text: tru") << what;
  }
  peer_side.join();
}

TEST_F(cmd_json_endpoint_test, send_r_waiting_when_the_peer_dies_returns_null) {
  auto pending = std::async(std::launch::async, [&] { return ep->send_r(ipc::cmd_ad_sample_rate, json{{"dev_id", "3"}}); });
  // Reading the whole request, 12 + 14 bytes, before closing makes sure that the peer goes away
  // after the request was sent and not before.
  EXPECT_EQ(read_frame(peer).size(), 26u);  // the request left; no answer comes
  close_peer();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(pending.get().is_null());
}

// The frames travel in order on one stream, so once the JSON event, sent last, has reached the
// sink, the two before it have been handled. Their log lines can then be checked without a delay.
TEST_F(cmd_json_endpoint_test, frames_without_the_json_flag_are_logged_not_dispatched) {
  log_capture_t log;
  write_all(peer, {0x0C, 0, 0, 0, 0x01, 0, 0, 0, 5, 0, 0, 0});                    // bare exit
  // The body is valid JSON, yet the flag alone decides: without 0x8 the frame does not reach
  // on_cmd_json.
  write_all(peer, cmd_frame_bytes({0x0D, 0, 0, 0, 0x10, 0x01, 0x02, 0, 6, 0, 0, 0}, "1"));  // flags 0x2 only
  write_all(peer, cmd_frame_bytes({0x0D, 0, 0, 0, 0x03, 0x01, 0x08, 0, 7, 0, 0, 0}, "2"));  // a JSON event
  ASSERT_TRUE(sink.wait_for(1));
  {
    std::lock_guard l(sink.m);
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].first, ipc::cmd_audio_device_changed);
    EXPECT_EQ(sink.got[0].second, json(2));
  }
  EXPECT_TRUE(log.contains(": cmd_json_endpoint_sink_t::on_cmd - unprocessed cmd: 0x1 flags: 0, ticket_id: 5\n"))
      << log.text();
  EXPECT_TRUE(log.contains(": cmd_json_endpoint_sink_t::on_cmd - unprocessed cmd: 0x110 flags: 2, ticket_id: 6\n"))
      << log.text();
}

TEST_F(cmd_json_endpoint_test, a_body_that_does_not_parse_throws_before_on_cmd_json) {
  const std::vector<uint8_t> empty = {0x0C, 0, 0, 0, 0x03, 0x01, 0x08, 0, 1, 0, 0, 0};
  try {
    // Called directly and not through the socket, so that the exception is thrown on the test's
    // own thread and can be caught here.
    sink.on_cmd(reinterpret_cast<const ipc::cmd_hdr_t*>(empty.data()), ep.get());
    FAIL() << "no exception";
  } catch (const ipc::cmd_json_exception_e& e) {
    const std::string what = e.what();
    // The label alone is 11 bytes long; nothing may follow it, as the body is empty.
    EXPECT_EQ(what.substr(what.size() - 11), " cmd text: ") << what;
  }
  std::lock_guard l(sink.m);
  EXPECT_TRUE(sink.got.empty());
}

// A samples request from the feeder's side, answered on the plug-in's side with the codec: the
// reply carries the request's ticket and time bytes, and the wanted channels.
TEST(cmd_samples_stream, request_and_reply_over_a_socket_pair) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);

  struct answering_sink_t : ipc::cmd_endpoint_sink_it {
    std::vector<uint8_t> reply;
    void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override {
      ipc::cmd_samples_t request;
      // A frame that is not a well-formed samples request gets no answer.
      if (!ipc::cmd_samples_parse(cmd, &request)) return;
      // The wanted output channels of the request become the channels of the reply, so one input
      // channel with two wanted gives a reply with two.
      const ipc::cmd_samples_t r = ipc::cmd_samples_reply_of(request);
      reply.assign(ipc::cmd_samples_frame_size(r.frames, r.channels), 0);
      ASSERT_TRUE(ipc::cmd_samples_write(reply.data(), reply.size(), r));
      auto* hdr = reinterpret_cast<ipc::cmd_hdr_t*>(reply.data());
      // Each output channel: the first input channel scaled by its index + 1.
      const float* in = request.channels ? ipc::cmd_samples_channel(cmd, 0) : nullptr;
      for (uint32_t c = 0; c < r.channels; ++c)
        for (uint32_t i = 0; i < r.frames; ++i) ipc::cmd_samples_channel(hdr, c)[i] = in ? in[i] * (c + 1) : 0.0f;
      ep->send(hdr);
    }
    void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}
  } plugin_sink;
  struct idle_sink_t : ipc::cmd_endpoint_sink_it {
    void on_cmd(const ipc::cmd_hdr_t*, ipc::cmd_endpoint_t*) override {}
    void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}
  } feeder_sink;

  {
    // Both endpoints live in this inner block, so they are gone before the descriptors are closed
    // and before the sinks they point to.
    ipc::cmd_endpoint_t plugin(fds[0], fds[0], &plugin_sink);
    ipc::cmd_endpoint_t feeder(fds[1], fds[1], &feeder_sink);
    plugin.run_on_thread("test_plugin");
    feeder.run_on_thread("test_feeder");

    const float in0[] = {0.5f, -0.25f, 1.0f};
    const float* in[] = {in0};
    const ipc::cmd_samples_t request{.flags = ipc::cmd_flag_sync, .ticket_id = 100001, .frames = 3, .channels = 1,
                                     .out_channels = 2,
                                     .sample_time = 0x7FF4000000000123ull};  // a signalling NaN with a payload
    const std::vector<uint8_t> frame = ipc::cmd_samples_build(request, in);
    // The frame brings its own ticket, 100001, and send_r returns the reply that carries it. The
    // result is read inside the block, while the feeder still exists.
    const auto* reply = feeder.send_r(reinterpret_cast<const ipc::cmd_hdr_t*>(frame.data()));
    ASSERT_NE(reply, nullptr);
    // 56 bytes are the 32 of the samples header + 3 frames * 2 channels * 4. The samples lie
    // channel after channel, and the second one is the first doubled.
    const std::vector<uint8_t> expected = {
        0x38, 0, 0, 0, 0x22, 0x01, 0x02, 0x00, 0xA1, 0x86, 0x01, 0x00,  // 56 bytes, reply, ticket 100001
        3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,                             // 3 frames, 2 channels, 0 wanted
        0x23, 0x01, 0, 0, 0, 0, 0xF4, 0x7F,                             // the time bytes unchanged
        0, 0, 0, 0x3F, 0, 0, 0x80, 0xBE, 0, 0, 0x80, 0x3F,              // 0.5, -0.25, 1
        0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF, 0, 0, 0, 0x40};                // 1, -0.5, 2
    const auto* p = reinterpret_cast<const uint8_t*>(reply);
    EXPECT_EQ(std::vector<uint8_t>(p, p + reply->size), expected);
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
