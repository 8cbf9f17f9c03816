/*
 * Checks the fixed table of 32 callback sets that turns plain driver function pointers into calls
 * on a receiver object. An owner takes a free entry when constructed, hands out that entry's
 * function table, and frees the entry when destroyed. The tests call through the table as a driver
 * would and look at what a recording receiver got. The table is shared by the whole program, so
 * each test has to give its entries back, and the first one depends on a table nobody has used.
 */
#include "feeder/asio/asio_callback_sets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/log_capture.h"

namespace {

// Stores the arguments of each call and counts the calls by kind. With throw_all set it throws
// before recording anything.
struct recorder_t : asio_callbacks_cx_it {
  std::atomic<int> switches{0}, rates{0}, messages{0}, time_infos{0};
  int32_t last_index = -1, last_direct = -1, last_selector = 0, last_value = 0;
  void* last_message = nullptr;
  double* last_opt = nullptr;
  double last_rate = 0;
  ASIOTime* last_time = nullptr;
  bool throw_all = false;

  void bufferSwitch(int32_t index, ASIOBool direct) override {
    if (throw_all) throw std::runtime_error("switch");
    last_index = index;
    last_direct = direct;
    ++switches;
  }
  void sampleRateDidChange(ASIOSampleRate rate) override {
    // Throws an int, so a handler for std::exception alone would not be enough.
    if (throw_all) throw 7;
    last_rate = rate;
    ++rates;
  }
  int32_t asioMessage(int32_t selector, int32_t value, void* message, double* opt) override {
    if (throw_all) throw std::runtime_error("message");
    last_selector = selector;
    last_value = value;
    last_message = message;
    last_opt = opt;
    ++messages;
    // An unusual value, so a result passed through cannot be mistaken for the 0 returned when
    // there is no receiver or it throws.
    return 1234;
  }
  ASIOTime* bufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool direct) override {
    if (throw_all) throw std::runtime_error("time");
    last_time = params;
    last_index = index;
    last_direct = direct;
    ++time_infos;
    return params;
  }
};

}  // namespace

// Runs first in this program: nothing before it has taken an entry.
TEST(asio_callback_sets, first_owners_get_31_then_30_and_a_freed_entry_comes_back) {
  recorder_t r;
  auto first = std::make_shared<asio_callback_gen_t>(&r);
  auto second = std::make_shared<asio_callback_gen_t>(&r);
  // Entries are handed out from the top: 32 of them are numbered 0 to 31.
  EXPECT_EQ(first->index(), 31);
  EXPECT_EQ(second->index(), 30);
  second.reset();
  // The temporary gives entry 30 back at the end of this statement.
  EXPECT_EQ(asio_callback_gen_t(&r).index(), 30);
}

TEST(asio_callback_sets, forwarders_pass_arguments_and_results_unchanged) {
  recorder_t r;
  asio_callback_gen_t gen(&r);
  ASIOCallbacks* cb = gen.callbacks();
  ASSERT_NE(cb, nullptr);
  cb->bufferSwitch(1, 0);
  EXPECT_EQ(r.switches, 1);
  EXPECT_EQ(r.last_index, 1);
  EXPECT_EQ(r.last_direct, 0);
  cb->sampleRateDidChange(96000.0);
  EXPECT_EQ(r.last_rate, 96000.0);
  int token = 0;
  double opt = 0;
  EXPECT_EQ(cb->asioMessage(kAsioBufferSizeChange, 512, &token, &opt), 1234);
  EXPECT_EQ(r.last_selector, kAsioBufferSizeChange);
  EXPECT_EQ(r.last_value, 512);
  EXPECT_EQ(r.last_message, &token);
  EXPECT_EQ(r.last_opt, &opt);
  ASIOTime t{};
  EXPECT_EQ(cb->bufferSwitchTimeInfo(&t, 0, 1), &t);
  EXPECT_EQ(r.last_time, &t);
}

TEST(asio_callback_sets, thirty_third_owner_gets_none_until_one_is_freed) {
  recorder_t r;
  std::vector<std::unique_ptr<asio_callback_gen_t>> owners;
  for (int i = 0; i < asio_callback_set_count; ++i) {
    owners.push_back(std::make_unique<asio_callback_gen_t>(&r));
    ASSERT_GE(owners.back()->index(), 0);
  }
  asio_callback_gen_t extra(&r);
  // A full table is not an error that throws: the owner exists, but has index -1 and no callbacks.
  EXPECT_EQ(extra.index(), -1);
  EXPECT_EQ(extra.callbacks(), nullptr);
  // Read before the reset, as the owner is gone afterwards. This is then the only free entry, so
  // the next owner must get exactly this one.
  const int32_t freed = owners[17]->index();
  owners[17].reset();
  asio_callback_gen_t next(&r);
  EXPECT_EQ(next.index(), freed);
  EXPECT_NE(next.callbacks(), nullptr);
}

// The receiver may be deleted right after its owner, so the destructor must not return while a
// driver thread is still inside the receiver. Two threads write to one list, and its order shows
// who finished first.
TEST(asio_callback_sets, destroying_an_owner_waits_for_a_running_switch) {
  std::promise<void> entered, release;
  auto release_f = release.get_future().share();
  std::mutex order_lock;
  std::vector<std::string> order;
  struct blocking_t : recorder_t {
    std::promise<void>* entered;
    std::shared_future<void> release;
    std::mutex* order_lock;
    std::vector<std::string>* order;
    void bufferSwitch(int32_t, ASIOBool) override {
      // A promise can be set only once, so this receiver takes a single switch.
      entered->set_value();
      release.wait();
      std::lock_guard hold(*order_lock);
      order->push_back("callback returned");
    }
  } receiver;
  receiver.entered = &entered;
  receiver.release = release_f;
  receiver.order_lock = &order_lock;
  receiver.order = &order;

  auto gen = std::make_unique<asio_callback_gen_t>(&receiver);
  // Copied up front, so that the driver thread does not touch gen while the other thread destroys
  // it.
  ASIOCallbacks cb = *gen->callbacks();
  std::thread driver([&] { cb.bufferSwitch(0, 1); });
  // The switch must already be inside the receiver before the owner starts to go away, or there
  // would be nothing to wait for.
  entered.get_future().wait();
  std::atomic<bool> destroyed{false};
  std::thread owner([&] {
    gen.reset();
    destroyed = true;
    std::lock_guard hold(order_lock);
    order.push_back("owner destroyed");
  });
  // Gives the owner thread time to reach gen.reset(), which has to stay blocked until release is
  // set.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed);
  release.set_value();
  driver.join();
  owner.join();
  EXPECT_EQ(order, (std::vector<std::string>{"callback returned", "owner destroyed"}));
}

TEST(asio_callback_sets, a_forwarder_after_unbinding_makes_no_call) {
  recorder_t r;
  ASIOCallbacks cb{};
  {
    asio_callback_gen_t gen(&r);
    // The copy outlives the owner, like a driver that still calls after its buffers are gone.
    cb = *gen.callbacks();
  }
  cb.bufferSwitch(0, 1);
  cb.sampleRateDidChange(48000);
  EXPECT_EQ(cb.asioMessage(kAsioEngineVersion, 0, nullptr, nullptr), 0);
  ASIOTime t{};
  EXPECT_EQ(cb.bufferSwitchTimeInfo(&t, 0, 1), nullptr);
  EXPECT_EQ(r.switches + r.rates + r.messages + r.time_infos, 0);
}

TEST(asio_callback_sets, a_throwing_receiver_is_caught_and_logged_once) {
  log_capture_t log;
  recorder_t r;
  r.throw_all = true;
  asio_callback_gen_t gen(&r);
  ASIOCallbacks* cb = gen.callbacks();
  ASIOTime t{};
  for (int i = 0; i < 3; ++i) {
    cb->bufferSwitch(0, 1);
    cb->sampleRateDidChange(44100);
    EXPECT_EQ(cb->asioMessage(kAsioEngineVersion, 0, nullptr, nullptr), 0);
    EXPECT_EQ(cb->bufferSwitchTimeInfo(&t, 0, 1), nullptr);
  }
  // Three rounds of four callbacks throw 12 times but leave 4 lines, one for each kind of
  // callback.
  EXPECT_EQ(log.count("the receiver threw"), 4);
  // The trailing " -" keeps the bufferSwitchTimeInfo line out of this count.
  EXPECT_EQ(log.count("bufferSwitch -"), 1);
  EXPECT_EQ(log.count("asioMessage -"), 1);
}
