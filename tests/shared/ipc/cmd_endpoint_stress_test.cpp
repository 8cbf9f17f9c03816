// Many threads' synchronous requests on one endpoint against a peer that answers them out of
// order: every request must get its own reply, none lost, none crossed.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <random>
#include <thread>

#include "shared/ipc/cmd_endpoint.h"
#include "tests/shared/ipc/cmd_endpoint_fixture.h"
#include "tests/shared/runtime_test_util.h"

using namespace tarnel_test;
using ipc::cmd_hdr_t;

namespace {

uint64_t stress_seed() {
  const char* env = std::getenv("TARNEL_STRESS_SEED");
  return env ? std::strtoull(env, nullptr, 10) : 20250610;
}

// Collects requests and answers each batch in a shuffled order, echoing the body.
class shuffling_echo_t : public ipc::cmd_endpoint_sink_it {
 public:
  explicit shuffling_echo_t(uint64_t seed) : m_rng(seed) {}

  void start(ipc::cmd_endpoint_t* ep) {
    m_ep = ep;
    m_thread = std::thread([this] { answer(); });
  }
  void stop() {
    {
      std::lock_guard lk(m_mutex);
      m_stop = true;
      m_cv.notify_all();
    }
    m_thread.join();
  }

  void on_cmd(const cmd_hdr_t* cmd, ipc::cmd_endpoint_t*) override {
    std::vector<uint8_t> reply(reinterpret_cast<const uint8_t*>(cmd), reinterpret_cast<const uint8_t*>(cmd) + cmd->size);
    reinterpret_cast<cmd_hdr_t*>(reply.data())->flags = ipc::cmd_flag_reply;
    std::lock_guard lk(m_mutex);
    m_pending.push_back(std::move(reply));
    m_cv.notify_all();
  }
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}

  size_t batches() const { return m_batches; }

 private:
  void answer() {
    std::unique_lock lk(m_mutex);
    while (!m_stop) {
      // Wait for a batch of a random size; a short wait lets the last requests through alone.
      const size_t want = std::uniform_int_distribution<size_t>(1, 4)(m_rng);
      m_cv.wait_for(lk, std::chrono::milliseconds(2), [&] { return m_stop || m_pending.size() >= want; });
      if (m_pending.empty()) continue;
      std::vector<std::vector<uint8_t>> batch(std::make_move_iterator(m_pending.begin()),
                                              std::make_move_iterator(m_pending.end()));
      m_pending.clear();
      std::shuffle(batch.begin(), batch.end(), m_rng);
      ++m_batches;
      lk.unlock();
      for (auto& r : batch) m_ep->send(hdr_of(r));
      lk.lock();
    }
  }

  std::mt19937_64 m_rng;
  ipc::cmd_endpoint_t* m_ep = nullptr;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::vector<uint8_t>> m_pending;
  bool m_stop = false;
  size_t m_batches = 0;
};

}  // namespace

TEST(cmd_endpoint_stress, four_threads_send_r_against_an_out_of_order_peer) {
  constexpr int threads = 4, per_thread = 10000;
  const uint64_t seed = stress_seed();
  RecordProperty("seed", std::to_string(seed));
  std::printf("seed %llu (TARNEL_STRESS_SEED)\n", static_cast<unsigned long long>(seed));

  socket_pair_t sp;
  recording_sink_t client_sink;
  shuffling_echo_t peer_sink(seed);
  ipc::cmd_endpoint_t client(sp.fd[0], sp.fd[0], &client_sink);
  ipc::cmd_endpoint_t peer(sp.fd[1], sp.fd[1], &peer_sink);
  client.run_on_thread("stress_client");
  peer.run_on_thread("stress_peer");
  peer_sink.start(&peer);

  std::atomic<int> lost{0}, crossed{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      std::mt19937_64 rng(seed + 1 + t);
      for (int i = 0; i < per_thread; ++i) {
        // Bodies of varying length that name their sender, so a crossed reply is seen.
        std::string body = std::to_string(t) + ":" + std::to_string(i) + ":";
        body.append(std::uniform_int_distribution<size_t>(0, 200)(rng), static_cast<char>('a' + t));
        auto req = make_frame(0x122, ipc::cmd_flag_sync, cmd_ticket_id_next(), body);
        const cmd_hdr_t* reply = client.send_r(hdr_of(req));
        if (!reply) {
          ++lost;
          continue;
        }
        if (reply->ticket_id != hdr_of(req)->ticket_id || reply->flags != ipc::cmd_flag_reply || body_of(reply) != body)
          ++crossed;
      }
    });
  for (auto& th : pool) th.join();

  peer_sink.stop();
  client.run_exit();
  peer.run_exit();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(crossed.load(), 0);
  EXPECT_TRUE(client_sink.frames().empty());  // every reply found its waiter
  EXPECT_EQ(client_sink.broken(), 0);
  EXPECT_LT(peer_sink.batches(), size_t(threads * per_thread));  // some batches did hold several
}
