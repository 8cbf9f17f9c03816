// Counts the allocations made on the audio thread during processBlock at a steady block size.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/processor_fixture.h"

namespace {
// Per thread, so that allocations made meanwhile by other threads do not disturb the count.
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
}  // namespace

// Replaces the global operator for the whole test program. It takes memory from malloc, since
// using new here would call itself, and asks for at least one byte because new must not return
// null for size 0.
void* operator new(std::size_t size) {
  if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(processor_alloc, steady_blocks_allocate_nothing) {
  // The counter sees this thread's allocations.
  t_counting = true;
  int* volatile probe = new int(1);  // volatile: the pair may not be elided
  t_counting = false;
  delete probe;
  // Proves that the replacement is in use, without which a count of 0 below would mean nothing,
  // and resets the counter.
  ASSERT_EQ(g_allocations.exchange(0), 1);

  struct row {
    char const* in;
    char const* out;
    bool position, thru;
  };
  const row rows[] = {{"None", "None", true, false}, {"Dev", "Out", true, true}, {"Dev", "Out", false, false}};
  for (int frames : {32, 512, 1024}) {
    for (row const& r : rows) {
      // A new processor for each case, so that no buffer grown by an earlier one hides an
      // allocation.
      test_processor_t p;
      fake_play_head_t head;
      head.has_position = r.position;
      head.playing = true;
      p.setPlayHead(&head);
      p.set_devices(r.in, r.out);
      p.local_path_thru = r.thru;
      p.prepareToPlay(48000.0, frames);
      juce::AudioBuffer<float> buffer(2, frames);
      juce::MidiBuffer midi;
      fill_host_input(buffer);
      p.processBlock(buffer, midi);  // the first block may size what the block needs

      g_allocations = 0;
      t_counting = true;
      for (int i = 0; i < 1000; ++i) p.processBlock(buffer, midi);
      // Switched off before the check, whose failure message may itself allocate.
      t_counting = false;
      EXPECT_EQ(g_allocations.load(), 0) << r.in << "/" << r.out << " frames " << frames;
    }
  }
}

}  // namespace

// Written out because the environment must be registered before the tests run; the framework then
// owns and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new processor_environment_t);
  return RUN_ALL_TESTS();
}
