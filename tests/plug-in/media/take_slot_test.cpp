// The recorder's hand-over of its open file between the audio thread and the control side, under
// load from both: whoever holds the object touches it without a lock (the thread sanitizer checks
// the ordering), the control side never takes an object out while a block has it, and no block's
// work is lost or given to an object the control side already took back.

#include "plug-in/media/take_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

struct object_t {
  int64_t frames = 0;  // plain: written only by whoever holds the object
  bool taken_back = false;
};

TEST(take_slot, blocks_and_control_hand_objects_over_without_losing_work) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    take_slot_t<object_t> slot;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> written{0};
    std::atomic<int64_t> misuse{0};
    std::thread audio([&] {
      std::mt19937 pause(seed);
      while (!stop.load()) {
        if (object_t* o = slot.lend()) {
          if (o->taken_back) misuse.fetch_add(1);
          o->frames += 1;
          written.fetch_add(1, std::memory_order_relaxed);
          if (pause() % 4 == 0) std::this_thread::yield();  // a block that takes its time
          slot.give_back(o);
        } else {
          slot.give_back(nullptr);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));  // the time between two blocks
      }
    });

    // The control side opens and closes objects as fast as it can; every frame written lands in
    // exactly one of them. It goes on for 300 ms and until 50 objects have been handed over, some
    // of them with work in them: beside busy processes each of the two threads waits for a CPU at
    // every sleep, and 300 ms were 8 hand-overs.
    std::vector<std::unique_ptr<object_t>> closed;
    int64_t collected = 0;
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until || closed.size() < 50 || collected == 0) {
      auto o = std::make_unique<object_t>();
      ASSERT_TRUE(slot.install(o.get(), std::chrono::seconds(2)));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ASSERT_TRUE(slot.remove(o.get(), std::chrono::seconds(2)));
      o->taken_back = true;
      collected += o->frames;
      closed.push_back(std::move(o));
    }
    // A slot that is empty cannot give back what is not in it.
    object_t stranger;
    EXPECT_FALSE(slot.remove(&stranger, std::chrono::milliseconds(1)));
    stop = true;
    audio.join();
    EXPECT_EQ(misuse.load(), 0);
    EXPECT_EQ(collected, written.load());
    EXPECT_GE(closed.size(), 50u);
    EXPECT_GT(collected, 0);
  }
}

// A slot lent out for longer than the control side waits reports it instead of waiting on.
TEST(take_slot, a_block_kept_longer_than_the_wait_is_reported) {
  take_slot_t<object_t> slot;
  object_t o;
  ASSERT_TRUE(slot.install(&o, std::chrono::milliseconds(1)));
  object_t* lent = slot.lend();
  ASSERT_EQ(lent, &o);
  auto const t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(slot.remove(&o, std::chrono::milliseconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
  object_t other;
  EXPECT_FALSE(slot.install(&other, std::chrono::milliseconds(1)));
  slot.give_back(lent);
  EXPECT_FALSE(slot.install(&other, std::chrono::milliseconds(1)));  // it holds `o`
  EXPECT_TRUE(slot.remove(&o, std::chrono::milliseconds(1)));
  EXPECT_EQ(slot.lend(), nullptr);
  slot.give_back(nullptr);
}

}  // namespace
