// 10 000 notifications from three threads drained by the editor's asynchronous update, and one
// device block refresh against the stand-in feeder (both paths on a stereo loopback). Prints each
// in ms and the ratio of the refresh to the 33.3 ms frame budget at 30 Hz.
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "plug-in/engine/startup_services.h"
#include "tests/plug-in/editor/editor_shot_state.h"
#include "tests/temp_home.h"

int main() {
  setenv("DISPLAY", ":4999", 1);
  temp_home_t home;
  juce::ScopedJuceInitialiser_GUI gui;
  config_reporter() = [](std::string const&, std::string const&) {};
  editor_shot::write_devices();
  auto p = std::make_unique<plugin_processor_t>();
  editor_shot::open_devices(*p, TARNEL_FEEDER_PATH);
  std::unique_ptr<plugin_editor_t> ed(dynamic_cast<plugin_editor_t*>(p->createEditor()));
  if (ed == nullptr) return 1;
  auto* mm = juce::MessageManager::getInstance();
  mm->runDispatchLoopUntil(300);

  using clock_type = std::chrono::steady_clock;
  const int total = 10000;
  std::atomic<int> ran{0};
  const auto start = clock_type::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int n = t; n < total; n += 3) ed->exec_on_main_thread([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    });
  }
  while (ran.load() < total) mm->runDispatchLoopUntil(1);
  for (auto& t : threads) t.join();
  const double drain_ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();

  const int rounds = 20;
  const auto r0 = clock_type::now();
  for (int n = 0; n < rounds; ++n) {
    ed->update_device_gui();
    const int before = ed->update_batches();
    while (ed->update_batches() == before) mm->runDispatchLoopUntil(1);
  }
  const double refresh_ms = std::chrono::duration<double, std::milli>(clock_type::now() - r0).count() / rounds;
  ed.reset();
  p.reset();
  std::printf("10000 notifications from 3 threads, queued and drained: %.3f ms\n", drain_ms);
  std::printf("device block refresh (stand-in feeder, both paths on a loopback): %.3f ms\n", refresh_ms);
  std::printf("device block refresh against the 33.3 ms frame budget at 30 Hz: ratio %.4f\n", refresh_ms / (1000.0 / 30.0));
  return 0;
}
