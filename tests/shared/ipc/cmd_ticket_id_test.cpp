/*
 * Checks the ticket counter shared by the whole program: it counts up from 0 or from the last
 * reset value, wraps from 0xFFFFFFFF to 0 and gives concurrent callers different numbers.
 */
#include "shared/ipc/cmd_ticket_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

// Must stay the first test of the program: nothing has taken a ticket yet.
TEST(cmd_ticket_id, first_ticket_is_0_then_reset_and_wrap) {
  EXPECT_EQ(cmd_ticket_id_next(), 0u);
  EXPECT_EQ(cmd_ticket_id_next(), 1u);
  cmd_ticket_id_reset(100000);
  EXPECT_EQ(cmd_ticket_id_next(), 100000u);
  EXPECT_EQ(cmd_ticket_id_next(), 100001u);
  cmd_ticket_id_reset(0xFFFFFFFFu);
  EXPECT_EQ(cmd_ticket_id_next(), 0xFFFFFFFFu);
  EXPECT_EQ(cmd_ticket_id_next(), 0u);
}

TEST(cmd_ticket_id, threads_never_share_a_ticket) {
  cmd_ticket_id_reset(7);
  constexpr int threads = 4, per_thread = 20000;
  std::vector<std::vector<uint32_t>> got(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Each thread fills a vector of its own, so the counter is the only thing they share.
      for (int i = 0; i < per_thread; ++i) got[t].push_back(cmd_ticket_id_next());
    });
  for (auto& th : pool) th.join();
  std::vector<uint32_t> all;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t(threads * per_thread));
  // Sorted, the 80000 tickets must run from 7 to 80006; a duplicate or a gap breaks the sequence.
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 7 + i);
}
