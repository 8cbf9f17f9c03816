// The control channel of a real tarnel-feeder: replies, silence where there is none, the log
// lines of what it refuses, and how it ends.
#include <sstream>

#include <gtest/gtest.h>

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
  // An error-level logger announces nothing: the host's terminal shows only errors.
  EXPECT_EQ(f.log().find("Logger created"), std::string::npos);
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

}  // namespace
}  // namespace feeder_test
