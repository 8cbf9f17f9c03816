// The driver's server on its own, with clients that stop reading: an idle client's socket fills
// after a few notifications and costs no send after that, while a reading client hears every
// notification; a full client that reads again is heard again from the next notification on.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/shared/client_counter.h"
#include "shared/ipc/unix_domain_connection.h"
#include "shared/stall_witness.h"
#include "tests/driver/shared/driver_test_util.h"

using drvtest::eventually;

namespace {
using clock_t_ = std::chrono::steady_clock;

std::string socket_name() { return "tarnel_client_counter_full_test." + std::to_string(::getpid()); }

// Takes every frame waiting on the client's socket; their count.
size_t drain(const ipc::udcon_ptr_t& c) {
  char buf[4096];
  size_t bytes = 0;
  for (ssize_t n; (n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) bytes += size_t(n);
  return bytes / sizeof(ipc::cmd_hdr_t);
}
}  // namespace

TEST(ClientCounterFull, IdleClientsFillAfterAFewNotificationsAndCostNoSendAfterwards) {
  constexpr size_t idle_clients = 8;
  // The default send buffer holds 278 notifications here.
  constexpr uint64_t fill_within = 64;
  client_counter_t cc(socket_name());
  ASSERT_TRUE(cc.is_ready());
  std::vector<ipc::udcon_ptr_t> idle;
  for (size_t i = 0; i < idle_clients; ++i) idle.push_back(ipc::udcln_connect(socket_name()));
  auto reader = ipc::udcln_connect(socket_name());
  ASSERT_TRUE(eventually([&] { return cc.client_count() == idle_clients + 1; }));
  uint64_t sent = 0, heard = 0, filled_at = 0, late_full_sends = 0;
  for (; sent < 1000; ++sent) {
    const uint64_t before = cc.full_sends();
    sent % 2 ? cc.send_output_request() : cc.send_input_request();
    const uint64_t full = cc.full_sends() - before;
    if (filled_at) late_full_sends += full;
    if (!filled_at && cc.full_sends() == idle_clients) filled_at = sent + 1;
    heard += drain(reader);
    // Room for the accept thread to watch the full sockets, as between IO cycles.
    if (sent % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("idle sockets filled after %llu notifications; %llu dropped\n", static_cast<unsigned long long>(filled_at),
              static_cast<unsigned long long>(cc.dropped_sends()));
  EXPECT_GT(filled_at, 0u);
  EXPECT_LE(filled_at, fill_within);
  // A full socket is sent to again only once it drained: the idle ones never are.
  EXPECT_EQ(late_full_sends, 0u);
  EXPECT_EQ(cc.full_sends(), idle_clients);
  EXPECT_EQ(cc.dropped_sends(), idle_clients * (sent - filled_at + 1));
  EXPECT_EQ(heard, sent);
}

TEST(ClientCounterFull, AFullClientThatReadsAgainIsHeardAtTheNextNotifications) {
  // A few notifications and a loaded machine's wake-ups; far below 63 skipped notifications.
  constexpr auto bound = std::chrono::milliseconds(100);
  constexpr auto pace = std::chrono::milliseconds(2);  // between notifications, like IO cycles
  struct row_t {
    const char* name;
    std::chrono::milliseconds full_for;  // from the notification that found the socket full
  } const rows[] = {
      {"reads at once", std::chrono::milliseconds(0)},
      {"reads after some cycles", std::chrono::milliseconds(50)},
      {"reads after a long stall", std::chrono::milliseconds(400)},
  };
  // The accept thread that hands a drained socket back may lose its CPU to the machine: only a
  // stop the witness saw excuses a late hearing.
  stall::stall_witness_t witness;
  client_counter_t cc(socket_name());
  ASSERT_TRUE(cc.is_ready());
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = ipc::udcln_connect(socket_name());
    ASSERT_TRUE(eventually([&] { return cc.client_count() == 1; }));
    const uint64_t full_before = cc.full_sends();
    for (int k = 0; k < 1000 && cc.full_sends() == full_before; ++k) {
      cc.send_input_request();
      std::this_thread::sleep_for(pace);
    }
    ASSERT_EQ(cc.full_sends(), full_before + 1);
    const auto full_from = clock_t_::now();
    while (clock_t_::now() - full_from < r.full_for) {
      cc.send_input_request();
      std::this_thread::sleep_for(pace);
    }
    ASSERT_GT(drain(c), 0u);
    const auto read_at = clock_t_::now();
    const int64_t read_ns = stall::now_ns();
    bool heard = false;
    while (!heard && clock_t_::now() - read_at < 10 * bound) {
      cc.send_output_request();
      std::this_thread::sleep_for(pace);
      heard = drain(c) > 0;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_t_::now() - read_at);
    std::printf("%-42s heard again after %lld ms\n", r.name, static_cast<long long>(took.count()));
    EXPECT_TRUE(heard);
    if (took > bound) {
      const stall::gap_t g = witness.longest(read_ns, stall::now_ns());
      if (witness.active() && g.cpu >= 0 && double(took.count()) - g.ms() <= double(bound.count()))
        GTEST_SKIP() << r.name << ": heard after " << took.count() << " ms while CPU " << g.cpu << " stopped " << g.ms()
                     << " ms (witness " << witness.state() << ")";
    }
    EXPECT_LE(took, bound) << "witness " << witness.state();
    c.reset();
    ASSERT_TRUE(eventually([&] { return cc.client_count() == 0; }));
  }
}
