// The driver's server for plug-in connections on its own: a client that leaves is removed from
// the map and frees its slot for the next one, and a removed client's missed notifications are
// told in one line.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "driver/shared/client_counter.h"
#include "shared/ipc/unix_domain_connection.h"
#include "tests/driver/shared/driver_test_util.h"

using namespace drvtest;

namespace {
std::string socket_name() { return "tarnel_client_counter_removal_test." + std::to_string(::getpid()); }

// Frames waiting on a client's socket, without taking them.
size_t pending_frames(const ipc::udcon_ptr_t& c) {
  char buf[4096];
  const ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 ? size_t(n) / sizeof(ipc::cmd_hdr_t) : 0;
}
}  // namespace

TEST(ClientCounter, ALeavingClientIsRemovedAndFreesItsSlot) {
  client_counter_t cc(socket_name());
  ASSERT_TRUE(cc.is_ready());
  std::vector<ipc::udcon_ptr_t> c;
  for (size_t i = 0; i < client_counter_t::max_clients; ++i) c.push_back(ipc::udcln_connect(socket_name()));
  ASSERT_TRUE(eventually([&] { return cc.client_count() == client_counter_t::max_clients; }));
  auto extra = ipc::udcln_connect(socket_name());
  ASSERT_TRUE(eventually([&] { return cc.refused() == 1; }));
  extra.reset();
  c[5].reset();
  ASSERT_TRUE(eventually([&] { return cc.client_count() == client_counter_t::max_clients - 1; }));
  auto late = ipc::udcln_connect(socket_name());
  ASSERT_TRUE(eventually([&] { return cc.client_count() == client_counter_t::max_clients; }));
  EXPECT_EQ(cc.refused(), 1u);
  // The newcomer holds the freed slot: it hears the next notification like the others.
  cc.send_input_request();
  EXPECT_TRUE(eventually([&] { return pending_frames(late) == 1 && pending_frames(c[0]) == 1; }));
  c.clear();
  late.reset();
  EXPECT_TRUE(eventually([&] { return cc.client_count() == 0; }));
}

TEST(ClientCounter, ARemovedClientTellsItsMissedNotificationsOnce) {
  syslog_clear();
  client_counter_t cc(socket_name());
  auto stalled = ipc::udcln_connect(socket_name());
  auto reader = ipc::udcln_connect(socket_name());
  ASSERT_TRUE(eventually([&] { return cc.client_count() == 2; }));
  // Sent in small groups, the reader drained between them: only the stalled socket fills.
  for (int k = 0; k < 2000 && cc.dropped_sends() == 0; ++k) {
    for (int i = 0; i < 8; ++i) i % 2 ? cc.send_output_request() : cc.send_input_request();
    char buf[4096];
    while (::recv(reader->fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_GT(cc.dropped_sends(), 0u);
  reader.reset();
  ASSERT_TRUE(eventually([&] { return cc.client_count() == 1; }));
  stalled.reset();
  ASSERT_TRUE(eventually([&] { return cc.client_count() == 0; }));
  // The removal leaves the map before it writes its line.
  const uint64_t dropped = cc.dropped_sends();
  EXPECT_TRUE(eventually([&] { return !syslog_lines().empty(); }));
  size_t lines = 0;
  for (const auto& l : syslog_lines())
    lines += l == "vl_tarnel_io client_counter_t::remove - client 0 missed " + std::to_string(dropped) +
                      " notifications (socket full)";
  EXPECT_EQ(lines, 1u) << "syslog:\n" << ::testing::PrintToString(syslog_lines());
  EXPECT_EQ(syslog_lines().size(), 1u) << ::testing::PrintToString(syslog_lines());
}
