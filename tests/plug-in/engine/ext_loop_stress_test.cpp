// The external paths' transfers under three threads, as in a host: a device thread running a
// loopback cycle, the audio road, and a configuring thread that switches devices (FIFO sides,
// names, one device or two) behind the change suspension. Run under the thread sanitizer.
// The loop's delay after a device choice or a delay change, and the round-trip measurement through a
// loop that drops out, are timed in simulated time, one thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plug-in/engine/ext_loop.h"
#include "plug-in/engine/latency_measure.h"

namespace {

void configure(device_buffer2_t& fifo, device_buffer2_side_t source, device_buffer2_side_t sink) {
  std::unique_lock lock(fifo.m_lock);
  fifo.m_source_param = source;
  fifo.m_sink_param = sink;
  fifo.update_sns();
}

struct planar_t {
  std::vector<float> data;
  std::vector<float*> ptrs;
  planar_t(int channels, int frames) : data(static_cast<size_t>(channels * frames)), ptrs(static_cast<size_t>(channels)) {
    for (int c = 0; c < channels; ++c) ptrs[static_cast<size_t>(c)] = data.data() + static_cast<size_t>(c * frames);
  }
};

}  // namespace

TEST(ext_loop, switching_while_device_and_road_run) {
  device_parameters_t in, out;
  in.dev_name = out.dev_name = "Loop";
  configure(in.buffer, {2, 256}, {2, 256});
  configure(out.buffer, {2, 256}, {2, 128});
  ext_loop_t loop(in, out);
  loop.prepared = true;

  std::mutex processor_mutex;
  std::atomic<int> change_count{0};
  std::atomic<bool> in_road{false}, stop{false};
  std::atomic<int> road_blocks{0}, device_cycles{0}, violations{0};

  std::thread device([&] {
    planar_t inputs(2, 128), outputs(2, 128);
    while (!stop) {
      // A loopback: last cycle's outputs are this cycle's inputs.
      inputs.data = outputs.data;
      std::fill(outputs.data.begin(), outputs.data.end(), 0.0f);
      loop.device_input_block(inputs.ptrs.data(), 2, outputs.ptrs.data(), 2, 128);
      loop.device_output_block(outputs.ptrs.data(), 2, 128);
      ++device_cycles;
      std::this_thread::yield();
    }
  });
  std::thread road([&] {
    planar_t host(2, 64);
    int64_t t = 0;
    while (!stop) {
      for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 64; ++i) host.ptrs[static_cast<size_t>(c)][i] = std::sin(0.01f * static_cast<float>(t + i));
      }
      t += 64;
      if (change_count.load() == 0) {
        std::lock_guard lock(processor_mutex);
        if (change_count.load() == 0) {
          in_road = true;
          if (road_blocks % 50 == 1) loop.request_reprime();
          std::unique_lock section(loop.mutex);
          if (in.dev_name != "None") loop.host_input(host.ptrs.data(), 2, 64);
          loop.host_output(host.ptrs.data(), 2, 64);
          section.unlock();
          for (float v : host.data) {
            if (!std::isfinite(v)) ++violations;
          }
          in_road = false;
        }
      }
      ++road_blocks;
      std::this_thread::yield();
    }
  });

  std::mt19937 gen(20261215);
  const char* names[] = {"Loop", "None", "Other"};
  for (int k = 0; k < 300 || road_blocks < 500 || device_cycles < 500; ++k) {
    std::this_thread::yield();
    device_change_scope_t suspended(change_count, processor_mutex);
    if (in_road) ++violations;  // no block may be in the road while a device changes
    const int bs = 64 << (gen() % 3);
    in.dev_name = names[gen() % 3];
    out.dev_name = names[gen() % 3];
    configure(in.buffer, {2, 2 * bs}, {2, 128});
    configure(out.buffer, {2, 128}, {static_cast<int>(1 + gen() % 2), bs});
    in.primed = false;
    loop.output_first_channel = static_cast<int>(gen() % 2);
    loop.set_shared(in.dev_name == out.dev_name && in.dev_name != "None");
    if (in_road) ++violations;
  }
  stop = true;
  device.join();
  road.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(road_blocks.load(), 300);
  EXPECT_GT(device_cycles.load(), 300);
}

TEST(ext_loop, input_early_returns_leave_silence) {
  device_parameters_t in, out;
  ext_loop_t loop(in, out);
  planar_t host(2, 32);
  auto fill = [&] { std::fill(host.data.begin(), host.data.end(), 0.5f); };
  auto silent = [&] {
    for (float v : host.data) {
      if (v != 0.0f) return false;
    }
    return true;
  };
  fill();
  loop.host_input(host.ptrs.data(), 2, 32);  // "None"
  EXPECT_TRUE(silent());
  in.dev_name = "Loop";
  fill();
  loop.host_input(host.ptrs.data(), 2, 32);  // not prepared
  EXPECT_TRUE(silent());
  loop.prepared = true;
  fill();
  loop.host_input(host.ptrs.data(), 2, 32);  // FIFO not ready
  EXPECT_TRUE(silent());
  configure(in.buffer, {2, 64}, {2, 64});
  EXPECT_GE(in.buffer.fill_level(), in.buffer.prefill());
  fill();
  loop.host_input(host.ptrs.data(), 2, 32);  // primed at once after a re-prime: the pre-fill's silence
  EXPECT_TRUE(in.primed.load());
  EXPECT_TRUE(silent());
  // A shortfall re-primes the FIFO and clears the primed flag.
  for (int k = 0; k < 100 && in.primed.load(); ++k) loop.host_input(host.ptrs.data(), 2, 32);
  EXPECT_FALSE(in.primed.load());
  EXPECT_EQ(in.buffer.fill_level(), in.buffer.prefill());
}

TEST(ext_loop, shared_reprime_waits_for_the_device_cycle) {
  device_parameters_t in, out;
  in.dev_name = out.dev_name = "Loop";
  configure(in.buffer, {2, 128}, {2, 128});
  configure(out.buffer, {2, 128}, {2, 64});
  ext_loop_t loop(in, out);
  loop.prepared = true;
  loop.set_shared(true);
  planar_t dev(2, 64), host(2, 64);
  loop.host_output(host.ptrs.data(), 2, 64);
  const int32_t out_fill = out.buffer.fill_level();
  loop.request_reprime();
  EXPECT_EQ(out.buffer.fill_level(), out_fill);  // not yet: requested
  loop.device_output_block(dev.ptrs.data(), 2, 64);  // the output's own call does nothing while shared
  EXPECT_EQ(out.buffer.fill_level(), out_fill);
  loop.device_input_block(dev.ptrs.data(), 2, dev.ptrs.data(), 2, 64);  // re-prime, push 64, pull 64
  EXPECT_EQ(in.buffer.fill_level(), in.buffer.prefill() + 64);
  EXPECT_EQ(out.buffer.fill_level(), out.buffer.prefill() - 64);
  // Not shared: at once.
  loop.set_shared(false);
  loop.request_reprime();
  EXPECT_EQ(in.buffer.fill_level(), in.buffer.prefill());
  EXPECT_EQ(out.buffer.fill_level(), out.buffer.prefill());
}

// A FIFO that runs short or over: through two devices it alone starts afresh, and the other path
// keeps its audio; through one device the pair does, at the next device cycle.
TEST(ext_loop, a_glitch_of_one_path_re_primes_the_other_only_through_one_device) {
  enum class glitch_e { input_shortfall, output_shortfall, output_overflow };
  for (const bool shared : {false, true}) {
    for (const glitch_e glitch : {glitch_e::input_shortfall, glitch_e::output_shortfall, glitch_e::output_overflow}) {
      SCOPED_TRACE(std::to_string(shared) + " " + std::to_string(static_cast<int>(glitch)));
      device_parameters_t in, out;
      in.dev_name = "Loop";
      out.dev_name = shared ? "Loop" : "Other";
      configure(in.buffer, {2, 128}, {2, 64});
      configure(out.buffer, {2, 64}, {2, 64});
      ext_loop_t loop(in, out);
      loop.prepared = true;
      loop.set_shared(shared);
      planar_t host(2, 64), dev(2, 64);
      if (shared) loop.device_input_block(dev.ptrs.data(), 2, dev.ptrs.data(), 2, 64);  // the pair's start
      const uint32_t in_before = in.buffer.reprime_count(), out_before = out.buffer.reprime_count();
      bool glitched = false;
      for (int k = 0; k < 1000 && !glitched; ++k) {
        switch (glitch) {
          case glitch_e::input_shortfall:
            loop.host_input(host.ptrs.data(), 2, 64);
            break;
          case glitch_e::output_shortfall:
            if (shared)
              loop.device_input_block(nullptr, 0, dev.ptrs.data(), 2, 64);
            else
              loop.device_output_block(dev.ptrs.data(), 2, 64);
            break;
          case glitch_e::output_overflow:
            loop.host_output(host.ptrs.data(), 2, 64);
            break;
        }
        glitched = loop.reprime_requested || in.buffer.reprime_count() != in_before ||
                   out.buffer.reprime_count() != out_before;
      }
      ASSERT_TRUE(glitched);
      if (shared) loop.device_input_block(nullptr, 0, nullptr, 0, 64);  // the cycle that re-primes
      const bool input_glitch = glitch == glitch_e::input_shortfall;
      EXPECT_EQ(in.buffer.reprime_count() - in_before, shared || input_glitch ? 1u : 0u);
      EXPECT_EQ(out.buffer.reprime_count() - out_before, shared || !input_glitch ? 1u : 0u);
    }
  }
}

namespace {

// A loop through one loopback device in simulated time, one thread: each step is a device cycle
// ('D': the input's call moving both paths, or only the output's own call while the input has not
// started) or a road block ('H'). A pulse sent by the road is timed to its return.
struct sim_loop_t {
  static constexpr int block = 256, line_delay = 300;
  device_parameters_t in, out;
  ext_loop_t loop{in, out};
  bool input_started = true;
  bool road_runs = true;
  std::vector<float> played;  // channel 0 of everything the device played, by device frame
  int64_t host_frame = 0;
  int64_t pulse_sent = -1, pulse_back = -1;
  planar_t dev_in{2, block}, dev_out{2, block}, host{2, block}, ext_in{2, block};

  sim_loop_t() {
    in.dev_name = out.dev_name = "Loop";
    configure(in.buffer, {2, 2 * block}, {2, 2 * block});
    configure(out.buffer, {2, 2 * block}, {2, block});
    loop.prepared = true;
    loop.set_shared(true);
  }
  int expected() const { return in.buffer.prefill() + out.buffer.prefill() + line_delay; }

  // The virtual device's cycle instead: 'P' its pull (the output's call), 'Q' its push (the
  // input's own call, in two chunks); each plays what 'P' pulled.
  bool virtual_pair = false;
  void virtual_device(bool pull) {
    if (pull) {
      std::fill(dev_out.data.begin(), dev_out.data.end(), 0.0f);
      loop.device_output_block(dev_out.ptrs.data(), 2, block);
      played.insert(played.end(), dev_out.ptrs[0], dev_out.ptrs[0] + block);
      return;
    }
    const int64_t first = static_cast<int64_t>(played.size()) - block;
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < block; ++i) {
        const int64_t from = first + i - line_delay;
        dev_in.ptrs[size_t(c)][i] = from >= 0 ? played[size_t(from)] : 0.0f;
      }
    }
    for (int half = 0; half < 2; ++half) {
      float* chunk[2] = {dev_in.ptrs[0] + half * block / 2, dev_in.ptrs[1] + half * block / 2};
      loop.device_input_block(chunk, 2, nullptr, 0, block / 2);
    }
  }
  void device() {
    const int64_t first = static_cast<int64_t>(played.size());
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < block; ++i) {
        const int64_t from = first + i - line_delay;
        dev_in.ptrs[size_t(c)][i] = from >= 0 ? played[size_t(from)] : 0.0f;
      }
    }
    std::fill(dev_out.data.begin(), dev_out.data.end(), 0.0f);
    if (input_started) loop.device_input_block(dev_in.ptrs.data(), 2, dev_out.ptrs.data(), 2, block);
    loop.device_output_block(dev_out.ptrs.data(), 2, block);
    played.insert(played.end(), dev_out.ptrs[0], dev_out.ptrs[0] + block);
  }
  void road(bool pulse) {
    std::fill(host.data.begin(), host.data.end(), 0.0f);
    if (pulse) {
      host.ptrs[0][0] = host.ptrs[1][0] = 1.0f;
      pulse_sent = host_frame;
      pulse_back = -1;
    }
    if (road_runs) {
      std::unique_lock section(loop.mutex);
      if (in.dev_name != "None") loop.host_input(ext_in.ptrs.data(), 2, block);
      loop.host_output(host.ptrs.data(), 2, block);
      for (int i = 0; i < block && in.dev_name != "None"; ++i) {
        if (pulse_back < 0 && pulse_sent >= 0 && ext_in.ptrs[0][i] > 0.5f) pulse_back = host_frame + i;
      }
    }
    host_frame += block;
  }
  void run(const char* steps) {
    for (const char* s = steps; *s != 0; ++s) {
      if (*s == 'D') device();
      if (*s == 'P' || *s == 'Q') virtual_device(*s == 'P');
      if (*s == 'H') road(false);
      if (*s == 'R') loop.request_reprime();  // the road's own, before its block (its start)
    }
  }
  // The loop's delay now: a pulse, then device cycles and road blocks in turn until it is back.
  int measure(const char* cycle) {
    road(true);
    for (int k = 0; k < 40 && pulse_back < 0; ++k) run(cycle);
    return pulse_back < 0 ? -1 : static_cast<int>(pulse_back - pulse_sent);
  }
};

}  // namespace

// A path's delay changed while the loop runs: the returned signal moves by exactly the change,
// whichever of the two threads comes next.
TEST(ext_loop, delay_change_moves_the_loop_by_the_change) {
  for (const char* cycle : {"DH", "HD"}) {
    for (bool input_path : {true, false}) {
      SCOPED_TRACE(testing::Message() << cycle << (input_path ? " input" : " output"));
      sim_loop_t sim;
      sim.run("DHDHDH");
      const int before = sim.measure(cycle);
      EXPECT_EQ(before, sim.expected());
      // The change comes after a road block ("DH": the device cycle comes next) or after a
      // device cycle ("HD": the road block does).
      sim.run(cycle);
      sim.loop.set_delay(input_path, 128);
      for (int k = 0; k < 4; ++k) sim.run(cycle);
      EXPECT_EQ(sim.measure(cycle), before + 128);
      sim.loop.set_delay(input_path, 128);  // unchanged: the loop runs on untouched
      EXPECT_EQ(sim.measure(cycle), before + 128);
    }
  }
}

// Both paths on the virtual device, whose cycle is a pull and then a push: a re-prime of the road
// or of a shortfall may come before the pull, between the pull and the push, or between the
// push's chunks; the loop's delay is the same each time.
TEST(ext_loop, virtual_pair_holds_its_delay_whenever_the_reprime_comes) {
  const char* cycle = "PQH";
  int first = -1;
  for (const char* restart : {"RPQH", "PRQH", "PQRH"}) {
    SCOPED_TRACE(restart);
    sim_loop_t sim;
    sim.loop.set_shared(false);
    sim.loop.virtual_pair = true;
    sim.run("PQHPQHPQH");
    sim.run(restart);
    sim.run("PQHPQH");
    const int delay = sim.measure(cycle);
    EXPECT_GT(delay, 0);
    if (first < 0) first = delay;
    EXPECT_EQ(delay, first);
  }
  // Between the push's chunks: a road block and its re-prime on another thread, as in a host.
  sim_loop_t sim;
  sim.loop.set_shared(false);
  sim.loop.virtual_pair = true;
  sim.run("PQHPQHPQH");
  sim.virtual_device(true);
  float* chunk[2] = {sim.dev_in.ptrs[0], sim.dev_in.ptrs[1]};
  sim.loop.device_input_block(chunk, 2, nullptr, 0, sim_loop_t::block / 2);
  sim.loop.request_reprime();
  sim.loop.device_input_block(chunk, 2, nullptr, 0, sim_loop_t::block / 2);
  sim.run("HPQHPQH");
  EXPECT_EQ(sim.measure(cycle), first);
}

// The input switched onto the device that the output runs on, as a device choice does it: the
// road suspended, the input FIFO configured, the device's input started some cycles later, the
// loop made shared. Whatever the cycles in between, the loop then holds its pre-fills.
TEST(ext_loop, input_joining_the_output_device_holds_the_pre_fills) {
  struct row_t {
    const char* alone;         // the output alone on the device, before the switch
    const char* before_start;  // steps after the FIFO is configured, before the input starts
    const char* before_shared;  // steps after the input starts, before the loop is shared
    const char* after;          // steps after the loop is shared, before the road runs again
  };
  const char* steady = "DHDHDHDH";
  const char* road_primed = "DHDHDHRH";  // the road's start-up re-prime came last
  const row_t rows[] = {
      {steady, "", "", ""},          {steady, "D", "", ""},   {steady, "DD", "", ""},
      {steady, "", "D", ""},         {steady, "D", "D", "D"}, {steady, "DDD", "", "D"},
      {steady, "", "", "DD"},        {steady, "DDDDD", "DD", "DDDDD"},
      {road_primed, "", "", ""},     {road_primed, "D", "", ""},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(testing::Message() << r.alone << " '" << r.before_start << "' '" << r.before_shared << "' '" << r.after
                                    << "'");
    sim_loop_t sim;
    sim.in.dev_name = "None";
    sim.input_started = false;
    sim.loop.set_shared(false);
    sim.run(r.alone);
    sim.road_runs = false;
    sim.in.dev_name = "Loop";
    configure(sim.in.buffer, {2, 2 * sim_loop_t::block}, {2, 2 * sim_loop_t::block});
    sim.run(r.before_start);
    sim.input_started = true;
    sim.run(r.before_shared);
    sim.loop.set_shared(true);
    sim.run(r.after);
    sim.road_runs = true;
    sim.run("HDHDHD");
    EXPECT_EQ(sim.measure("DH"), sim.expected());
  }
}

namespace {

// The round-trip measurement on the simulated loop, each road block as the processor runs it: the
// external input read, the measurement step, the external output sent. A stall is a run of device
// cycles without road blocks: the output FIFO runs short and the pair is re-primed.
struct measured_loop_t {
  sim_loop_t sim;
  latency_measure_t m;
  double ms = 1000.0;
  bool reprime_next = false;
  int starts = 0;
  int road_blocks = 0;
  std::vector<int> reports;

  // One road block; true when it sent a pulse.
  bool road() {
    if (std::exchange(reprime_next, false)) sim.loop.request_reprime();
    planar_t& host = sim.host;
    std::fill(host.data.begin(), host.data.end(), 0.3f);
    std::unique_lock section(sim.loop.mutex);
    sim.loop.host_input(sim.ext_in.ptrs.data(), 2, sim_loop_t::block);
    const latency_measure_t::hooks_t hooks{[this] { return ms; },
                                           [this] {
                                             reprime_next = true;
                                             ++starts;
                                           },
                                           [this](int r) { reports.push_back(r); }};
    m.step({host.ptrs.data(), 2, sim_loop_t::block, sim.ext_in.ptrs[0], sim.loop.restart_count()}, hooks);
    sim.loop.host_output(host.ptrs.data(), 2, sim_loop_t::block);
    section.unlock();
    ms += 1000.0 * sim_loop_t::block / 48000.0;
    ++road_blocks;
    return host.ptrs[0][0] == latency_measure_t::pulse_value;
  }
  // Device cycles and road blocks in turn while armed; `stall` after the pulse blocks it names.
  void run(std::function<bool(int pulse)> const& stall) {
    int pulses = 0;
    for (int k = 0; k < 5000 && m.armed(); ++k) {
      sim.device();
      if (road() && stall(pulses++)) {
        for (int d = 0; d < 6; ++d) sim.device();
      }
    }
  }
};

}  // namespace

// A stall while the first pulses are in flight: the measurement starts over and finds the loop's
// true delay, not the delay of a later pulse counted from the first.
TEST(ext_loop, measurement_survives_a_dropout_that_wipes_the_first_pulse) {
  for (int stalled_pulse : {0, 1}) {
    SCOPED_TRACE(stalled_pulse);
    measured_loop_t ml;
    ml.sim.run("DHDHDHDH");
    const int truth = ml.sim.measure("DH");
    ASSERT_GT(truth, 0);
    ml.m.arm();
    ml.run([&](int pulse) { return pulse == stalled_pulse; });
    ASSERT_EQ(ml.reports, std::vector<int>{truth});
    EXPECT_EQ(ml.m.result(), truth);
    EXPECT_EQ(ml.starts, 2);
  }
}

// A loop that drops every pulse: after the last start-over the measurement fails as a timeout does,
// within four flushes' worth of blocks.
TEST(ext_loop, measurement_of_a_loop_dropping_every_pulse_fails_after_its_restarts) {
  measured_loop_t ml;
  ml.sim.run("DHDHDHDH");
  ml.m.arm();
  ml.run([](int) { return true; });
  EXPECT_FALSE(ml.m.armed());
  EXPECT_EQ(ml.reports, std::vector<int>{0});
  EXPECT_EQ(ml.m.result(), 0);
  EXPECT_EQ(ml.starts, 1 + latency_measure_t::max_restarts);
  const int flush_blocks = static_cast<int>(latency_measure_t::flush_ms * 48000.0 / 1000.0 / sim_loop_t::block) + 1;
  EXPECT_LE(ml.road_blocks, (1 + latency_measure_t::max_restarts) * (flush_blocks + 2));

  // The next arming has its restarts afresh and measures a quiet loop.
  for (int k = 0; k < 40; ++k) ml.sim.run("DH");  // the last pulses drain
  const int truth = ml.sim.measure("DH");
  ml.reports.clear();
  ml.m.arm();
  ml.run([](int) { return false; });
  EXPECT_EQ(ml.reports, std::vector<int>{truth});
}
