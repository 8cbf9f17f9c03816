// The command thread's queue: control frames are held back at its limits (the reader waits, so
// the socket pushes back on the plug-in), tasks of the device layer never are, and closing it
// releases a waiting reader.
#include "feeder/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/feeder/feeder_child.h"

namespace feeder_test {
namespace {

// A reader thread that posts `frames` control frames of `bytes` each, counting those taken in.
struct reader_t {
  reader_t(command_queue_t& q, int frames, size_t bytes, std::vector<int>& ran) : q_(q) {
    thread = std::thread([&q, frames, bytes, &ran, this] {
      for (int i = 0; i < frames; ++i) {
        if (!q.post_frame([&ran, i] { ran.push_back(i); }, bytes)) break;
        ++posted;
      }
      done = true;
    });
  }
  ~reader_t() {
    q_.close();  // a reader still waiting (a failed case) is released
    thread.join();
  }
  command_queue_t& q_;
  std::atomic<int> posted{0};
  std::atomic<bool> done{false};
  std::thread thread;
};

// Four frames of a quarter of the limit fill it: the reader waits, while a task of the device
// layer still goes in; each frame the command thread takes lets one more frame in.
TEST(command_queue, frames_beyond_the_byte_limit_wait_for_room) {
  command_queue_t q;
  std::vector<int> ran;
  constexpr size_t quarter = command_queue_t::byte_limit / 4;
  reader_t reader(q, 6, quarter, ran);
  ASSERT_TRUE(eventually([&] { return reader.posted == 4; }));
  bool task_ran = false;
  q.post([&] { task_ran = true; });  // never held up, though the frames are
  EXPECT_EQ(reader.posted, 4);
  q.run_one();
  ASSERT_TRUE(eventually([&] { return reader.posted == 5; }));
  for (int i = 0; i < 3; ++i) q.run_one();
  EXPECT_TRUE(eventually([&] { return reader.done.load(); }));
  while (ran.size() < 6) q.run_one();
  EXPECT_TRUE(task_ran);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(reader.posted, 6);
}

TEST(command_queue, frames_beyond_the_frame_limit_wait_for_room) {
  command_queue_t q;
  std::vector<int> ran;
  const int limit = static_cast<int>(command_queue_t::frame_limit);
  reader_t reader(q, limit + 1, 1, ran);
  ASSERT_TRUE(eventually([&] { return reader.posted == limit; }));
  EXPECT_FALSE(reader.done);
  q.run_one();
  EXPECT_TRUE(eventually([&] { return reader.done.load(); }));
  while (ran.size() < static_cast<size_t>(limit + 1)) q.run_one();
  EXPECT_EQ(reader.posted, limit + 1);
}

// A frame larger than the whole limit still goes in, once the queue is empty.
TEST(command_queue, a_frame_above_the_byte_limit_goes_in_alone) {
  command_queue_t q;
  std::vector<int> ran;
  reader_t reader(q, 2, command_queue_t::byte_limit + 1, ran);
  ASSERT_TRUE(eventually([&] { return reader.posted == 1; }));
  EXPECT_FALSE(reader.done);
  q.run_one();
  EXPECT_TRUE(eventually([&] { return reader.done.load(); }));
  q.run_one();
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

TEST(command_queue, closing_releases_a_waiting_reader_and_refuses_later_frames) {
  command_queue_t q;
  std::vector<int> ran;
  reader_t reader(q, 3, command_queue_t::byte_limit, ran);
  ASSERT_TRUE(eventually([&] { return reader.posted == 1; }));
  q.close();
  EXPECT_TRUE(eventually([&] { return reader.done.load(); }));
  EXPECT_EQ(reader.posted, 1);
  EXPECT_FALSE(q.post_frame([] {}, 1));
  q.run_one();  // what went in before still runs
  EXPECT_EQ(ran, (std::vector<int>{0}));
}

}  // namespace
}  // namespace feeder_test
