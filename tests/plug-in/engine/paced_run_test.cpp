#include "tests/plug-in/engine/paced_run.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/stall_hog.h"

namespace {

// A processor whose block 20 is held up: it sleeps 100 ms (a processBlock that blocks) or a
// thread above the witness takes its CPU for 100 ms (the machine).
struct held_processor_t {
  enum class hold_e { none, blocks, machine } hold = hold_e::none;
  int cpu = 0;
  int block = 0;
  std::thread hog;
  void processBlock(juce::AudioBuffer<float>& b, juce::MidiBuffer&) {
    if (block++ == 20) {
      if (hold == hold_e::blocks) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (hold == hold_e::machine) hog = hog_cpu(cpu, 100);
    }
    b.applyGain(0.5f);
  }
};

void run(held_processor_t& p) {
  run_paced(p, 60, 256, 48000.0, [](juce::AudioBuffer<float>& b, int) { b.clear(); },
            [](juce::AudioBuffer<float>&, int) {});
  if (p.hog.joinable()) p.hog.join();
}

}  // namespace

TEST(paced_run, a_clean_run_is_judged) {
  held_processor_t p;
  run(p);
  // No block of ours is late; a stop of some CPU that the witness saw in the window is the
  // machine's own and leaves the run not judged (seen beside two builds: CPU 1 stopped 21.9 ms).
  EXPECT_NE(machine_stall_t::verdict(), machine_stall_t::verdict_e::ours) << machine_stall_t::text();
  if (machine_stall_t::verdict() == machine_stall_t::verdict_e::machine) GTEST_SKIP() << machine_stall_t::text();
}

TEST(paced_run, a_process_block_that_blocks_fails_the_case) {
  held_processor_t p;
  p.hold = held_processor_t::hold_e::blocks;
  run(p);
  ASSERT_EQ(machine_stall_t::verdict(), machine_stall_t::verdict_e::ours);
  std::printf("%s\n", machine_stall_t::text().c_str());
  EXPECT_NONFATAL_FAILURE(SKIP_IF_MACHINE_STALLED(), "a block of ours came late: ");
  // Reported once; the case judges on.
  EXPECT_EQ(machine_stall_t::verdict(), machine_stall_t::verdict_e::clean);
}

// The loop pinned to one CPU (a thread that cannot move away, as on a machine with all CPUs busy).
TEST(paced_run, a_stall_of_the_machine_skips_the_case_with_the_witness) {
  {
    stall::stall_witness_t w;
    if (!w.active()) GTEST_SKIP() << "no witness: " << w.state();
  }
  held_processor_t p;
  p.hold = held_processor_t::hold_e::machine;
  p.cpu = test_cpu();
  const cpu_set_t old = pin_to(p.cpu);
  run(p);
  sched_setaffinity(0, sizeof old, &old);
  ASSERT_EQ(machine_stall_t::verdict(), machine_stall_t::verdict_e::machine) << machine_stall_t::text();
  const std::string text = machine_stall_t::text();
  std::printf("%s\n", text.c_str());
  EXPECT_EQ(text.rfind("the machine stalled: ", 0), 0u);
  EXPECT_NE(text.find("witness SCHED_FIFO 80 on"), std::string::npos);
  EXPECT_NE(text.find("CPU " + std::to_string(p.cpu) + " stopped"), std::string::npos);
}
