// The control channel of a real tarnel-feeder: replies, silence where there is none, the log
// lines of what it refuses, and how it ends.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "feeder/command_queue.h"
#include "shared/ipc/cmd_opcode.h"
#include "tests/feeder/feeder_child.h"

namespace feeder_test {
namespace {

struct reply_case_t {
  uint16_t opcode;
  const char* body;
  const char* reply;
};

// Against the built-in devices: "Loopback 2x2" is 8192, "Loopback 8x8" 8193.
const reply_case_t found_cases[] = {
    {256, R"({"input":true})", R"([{"dev_id":"8192","name":"Loopback 2x2"},{"dev_id":"8193","name":"Loopback 8x8"}])"},
    {256, R"({"input":false})", R"([{"dev_id":"8192","name":"Loopback 2x2"},{"dev_id":"8193","name":"Loopback 8x8"}])"},
    {257, R"({"input":false})", R"({"dev_id":"8192","name":"Loopback 2x2"})"},
    {272, R"({"dev_id":"8193"})", R"("Loopback 8x8")"},
    {273, R"({"dev_id":"8192"})", R"("standin:Loopback 2x2")"},
    {274, R"({"dev_id":"8192"})", "1"},
    {275, R"({"dev_id":"8193"})", "8"},
    {276, R"({"dev_id":"8192"})", "1"},
    {277, R"({"dev_id":"8192"})", "2"},
    {278, R"({"dev_id":"8192"})", "true"},
    {279, R"({"dev_id":"8192","input":true})", "true"},
    {279, R"({"dev_id":"8193","input":true})", "false"},
    {280, R"({"dev_id":"8193"})", "44100.0"},
    {281, R"({"dev_id":"8192"})", "[44100.0,48000.0,88200.0,96000.0]"},
    {282, R"({"dev_id":"8192","sr":48000})", "true"},
    {282, R"({"dev_id":"8192","sr":12345})", "false"},
    {283, R"({"dev_id":"8192"})", "256"},
    {284, R"({"dev_id":"8192","sr":96000})", "[64,128,256,512,1024]"},
    {285, R"({"dev_id":"8193","bs":1024})", "true"},
    {283, R"({"dev_id":"8193"})", "1024"},
    {285, R"({"dev_id":"8193","bs":1000})", "false"},
    {292, R"({"dev_id":"8192","input":true})", "256"},
    {292, R"({"dev_id":"8193","input":false})", "512"},
    {287, R"({"dev_id":"8192","sock_name":"../etc"})", "false"},        // refused before a path exists
    {287, R"({"dev_id":"8192","sock_name":"tarnel_no_such_stream"})", "false"},  // nothing listens
    {289, R"({"dev_id":"8192"})", "false"},                              // never started
};

const reply_case_t not_found_cases[] = {
    {272, R"({"dev_id":"none"})", R"("<device removed>")"},
    {273, R"({"dev_id":"none"})", R"("instance_uid_no_device")"},
    {274, R"({"dev_id":"abc"})", "0"},
    {275, R"({"dev_id":"9999"})", "0"},
    {276, R"({"dev_id":"none"})", "0"},
    {277, R"({"dev_id":"none"})", "0"},
    {278, R"({"dev_id":"none"})", "false"},
    {279, R"({"dev_id":"none","input":false})", "false"},
    {280, R"({"dev_id":"none"})", "0.0"},
    {281, R"({"dev_id":"none"})", "[]"},
    {282, R"({"dev_id":"none","sr":"not read"})", "false"},
    {283, R"({"dev_id":"0"})", "0"},
    {284, R"({"dev_id":"none"})", "[]"},
    {285, R"({"dev_id":"none"})", "false"},
    {287, R"({"dev_id":"none"})", "false"},
    {289, R"({"dev_id":"none"})", "false"},
    {292, R"({"dev_id":"none"})", "0"},
};

TEST(feeder_protocol, every_request_gets_its_reply) {
  temp_home_t home;
  feeder_child_t f(home);
  auto check = [&](const reply_case_t& c) {
    const json reply = f.request(c.opcode, json::parse(c.body));
    EXPECT_EQ(reply.dump(), c.reply) << c.opcode << " " << c.body;
  };
  for (const auto& c : found_cases) check(c);
  for (const auto& c : not_found_cases) check(c);
  // The first line on standard error announces the logger.
  const std::string log = f.log();
  EXPECT_NE(log.substr(0, log.find('\n')).find("Logger created"), std::string::npos) << log;
  f.bare(ipc::cmd_exit, 0, 7);
  EXPECT_EQ(f.wait_exit(), 0);
}

// Commands without a reply, unknown opcodes and stray bare frames: the next request's reply is
// the first frame that comes back, and the feeder says what it dropped.
TEST(feeder_protocol, no_reply_where_none_is_due) {
  temp_home_t home;
  feeder_child_t f(home);
  struct case_t {
    uint16_t opcode;
    const char* body;
    const char* log;
  } cases[] = {
      {286, R"({"dev_id":"8192","input":true})", nullptr},
      {286, R"({"dev_id":"77"})", "cs_ad_dump_available_virtual_formats - no device with id: 77"},
      {288, R"({"dev_id":"8192"})", nullptr},
      {291, R"({"dev_id":"8192","name":"Loopback 2x2"})", nullptr},
      {258, "[]", "tarnel-feeder, command_sink_t::on_cmd_json unknown opcode gotten: 0x102, js: empty"},
      {259, R"({"dev_id":"8192"})",
       R"(tarnel-feeder, command_sink_t::on_cmd_json unknown opcode gotten: 0x103, js: {"dev_id":"8192"})"},
      {290, "{}", "tarnel-feeder, command_sink_t::on_cmd_json unknown opcode gotten: 0x122, js: empty"},
      {1, "null", "tarnel-feeder, command_sink_t::on_cmd_json unknown opcode gotten: 0x1, js: empty"},
      {300, "[1]", "tarnel-feeder, command_sink_t::on_cmd_json unknown opcode gotten: 0x12c, js: [1]"},
  };
  uint32_t ticket = 5000;
  for (const auto& c : cases) {
    f.command(c.opcode, ipc::cmd_flag_sync, ticket++, json::parse(c.body));
    EXPECT_EQ(f.request(ipc::cmd_ad_name, {{"dev_id", "8192"}}), "Loopback 2x2") << c.opcode;
    if (c.log) {
      EXPECT_TRUE(f.log_has(c.log)) << c.log;
    }
  }
  f.bare(0x107, 0x2, 99);
  EXPECT_EQ(f.request(ipc::cmd_ad_name, {{"dev_id", "8192"}}), "Loopback 2x2");
  EXPECT_TRUE(f.log_has("tarnel-feeder, command_sink_t::on_cmd unknown opcode gotten: 0x107 flags: 0x2 ticket_id: 99"));
  // Nothing came back that nobody waited for, and the log holds errors only.
  EXPECT_TRUE(f.frames_of(286).empty() && f.frames_of(288).empty() && f.frames_of(291).empty());
  EXPECT_TRUE(f.frames_of(258).empty() && f.frames_of(300).empty());
  EXPECT_EQ(f.log().find(" dbg "), std::string::npos);
  f.bare(ipc::cmd_exit, 0, 8);
  EXPECT_EQ(f.wait_exit(), 0);
}

TEST(feeder_protocol, a_key_of_the_wrong_type_ends_the_feeder) {
  const char* bodies[] = {R"({"input":1})", R"({"dev_id":8192})", "{}"};
  const uint16_t opcodes[] = {256, 272, 275};
  for (int i = 0; i < 3; ++i) {
    temp_home_t home;
    feeder_child_t f(home);
    EXPECT_TRUE(f.request(opcodes[i], json::parse(bodies[i])).is_null());  // the channel ends, no reply
    EXPECT_EQ(f.wait_exit(), 1);
    EXPECT_TRUE(f.log_has("tarnel-feeder, command_sink_t::on_cmd_json, exception during processing cmd: 0x" +
                          (std::stringstream() << std::hex << opcodes[i]).str()))
        << f.log();
  }
}

TEST(feeder_protocol, exit_codes) {
  {
    temp_home_t home;
    feeder_child_t f(home);
    ASSERT_EQ(f.request(ipc::cmd_ad_name, {{"dev_id", "8192"}}), "Loopback 2x2");
    f.bare(ipc::cmd_exit, 0, 1);
    EXPECT_EQ(f.wait_exit(), 0);
  }
  {
    temp_home_t home;
    feeder_child_t f(home);
    ASSERT_EQ(f.request(ipc::cmd_ad_name, {{"dev_id", "8192"}}), "Loopback 2x2");
    f.close_control();
    EXPECT_EQ(f.wait_exit(), 1);
    EXPECT_TRUE(f.log_has("tarnel-feeder, command_sink_t::on_cmd_connection_broken - exiting"));
  }
  {
    temp_home_t home;
    feeder_child_t f(home, true);
    EXPECT_EQ(f.wait_exit(), 1);
    EXPECT_TRUE(f.log_has("the tarnel-feeder was launched without proper stdin/out pipes, it will exit now"));
  }
}

std::string nested(size_t depth) {
  std::string text(depth, '[');
  text += "1";
  text.append(depth, ']');
  return text;
}

// The longest line of the log that holds `needle`.
size_t longest_line_with(const std::string& log, const std::string& needle) {
  size_t longest = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos) longest = std::max(longest, line.size());
  return longest;
}

// Nesting is bounded while the body is parsed: a deep body is a malformed body (the feeder ends
// with code 1, as for any body that does not parse), never a crash; a body within the bound is
// handled. The log shows at most 256 bytes of a body.
TEST(feeder_protocol, deep_bodies_are_malformed_bodies) {
  struct case_t {
    uint16_t opcode;
    std::string body;
    bool parses;
  } cases[] = {
      {300, nested(64), true},
      {300, nested(65), false},
      {300, nested(100000), false},
      {300, nested(1000000), false},
      {300, std::string(100000, '{'), false},
      {272, "{\"dev_id\":" + nested(100000) + "}", false},
      {256, std::string("{\"input\":true}\0GARBAGE{{{", 25), false},  // one JSON text, then junk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.opcode) + " " + std::to_string(c.body.size()) + " bytes");
    temp_home_t home;
    feeder_child_t f(home);
    f.raw_json(c.opcode, ipc::cmd_flag_sync, 41, c.body);
    if (c.parses) {
      EXPECT_EQ(f.request(ipc::cmd_ad_name, {{"dev_id", "8192"}}), "Loopback 2x2");
      EXPECT_TRUE(f.log_has("tarnel-feeder, command_sink_t::on_cmd_json unknown opcode gotten: 0x12c, js: [[[["));
      EXPECT_LE(longest_line_with(f.log(), "unknown opcode gotten"), 120u + 256u + 3u);
      f.bare(ipc::cmd_exit, 0, 1);
      EXPECT_EQ(f.wait_exit(), 0);
      continue;
    }
    EXPECT_EQ(f.wait_exit(), 1);  // not a signal
    EXPECT_TRUE(f.log_has("cmd_json_parse: [json.exception.parse_error.101]"));
    EXPECT_EQ(longest_line_with(f.log(), "cmd_json_parse"), longest_line_with(f.log(), "cmd text: "));
    EXPECT_LE(longest_line_with(f.log(), "cmd text: "), 400u + 256u + 3u);
    EXPECT_TRUE(f.frames_of(c.opcode).empty());  // never answered
  }
}

// The feeder's queue of control frames is bounded (command_queue_t): a plug-in that writes faster
// than the feeder handles is held back by the socket, and every request is still answered, in
// order. So however slowly the feeder runs, the writer is never more than the feeder's holding
// ahead of the replies; a feeder that read on into memory would let it run ahead by almost the
// whole flood. Under the thread sanitizer, where a large frame takes most of a second to parse,
// the flood is of small frames, three times the queue's frame limit (the reader still waits for
// room); the socket then holds thousands of them too, and how far the writer gets ahead is
// judged by command_queue_test alone.
TEST(feeder_protocol, a_flood_of_large_requests_is_held_back_not_hoarded) {
  temp_home_t home;
  feeder_child_t f(home);
#if defined(__SANITIZE_THREAD__)
  const size_t pad = 16;
#else
  const size_t pad = size_t{1} << 20;
#endif
  const json body = {{"input", true}, {"pad", std::string(pad, 'a')}};
  // One frame built once and written again and again: the writer is far faster than the parser.
  ipc::cmd_json_frame_t frame = ipc::cmd_json_build(ipc::cmd_adm_enum, ipc::cmd_flag_sync, 0, body);
  // The feeder holds at most its queue's worth, the frame its reader waits with, the one being
  // handled and a part of one in the socket; replies on their way back are allowed as much again
  // by half.
  const uint32_t held =
      static_cast<uint32_t>(std::min(command_queue_t::frame_limit, command_queue_t::byte_limit / frame.hdr->size)) + 3;
  const uint32_t requests = 3 * held;
  uint32_t most_ahead = 0;
  for (uint32_t t = 1; t <= requests; ++t) {
    frame.hdr->ticket_id = t;
    f.ep->send(frame.hdr);
    most_ahead = std::max(most_ahead, t - static_cast<uint32_t>(f.count_of(ipc::cmd_adm_enum)));
  }
  ASSERT_TRUE(while_progressing([&] { return f.count_of(ipc::cmd_adm_enum); }, requests));
  const auto replies = f.frames_of(ipc::cmd_adm_enum);
  ASSERT_EQ(replies.size(), requests);
  for (uint32_t i = 0; i < requests; ++i) ASSERT_EQ(replies[i].ticket, i + 1);
  std::printf("writer at most %u requests ahead of the replies (feeder holds %u)\n", most_ahead, held);
#if !defined(__SANITIZE_THREAD__)
  EXPECT_LE(most_ahead, held + held / 2);
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (the sanitizers' own memory would swamp the figure)
  EXPECT_LT(f.peak_rss(), uint64_t{128} << 20);
  std::printf("feeder peak RSS: %llu MiB\n", static_cast<unsigned long long>(f.peak_rss() >> 20));
#endif
  f.bare(ipc::cmd_exit, 0, 1);
  EXPECT_EQ(f.wait_exit(), 0);
}

}  // namespace
}  // namespace feeder_test
