// The Windows plug-in's processBlock under wine, with both external paths on the test ASIO
// driver's loopback through the real feeder (installed in Program Files\Veltrona\Tarnel), in host
// blocks of 512 frames at 48000 Hz paced in real time. Beside it, in the same run and on the same
// buffers, the bare copy of the block a host does at the least. Prints figures; never fails.
#include <windows.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/host/host_analysis.h"
#include "plug-in/host/host_state.h"
#include "tests/feeder/asio/asio_feeder_peer.h"
#include "tests/feeder/asio/asio_test_config.h"

namespace {

// Loads the built VST3 plug-in as a host would, points its saved device state at a loopback test
// driver and times its processBlock on a paced, time-critical thread. The main thread runs the
// message loop meanwhile, then joins the audio thread before it reads the figures. The driver's
// registration comes before the plug-in is loaded and is cleared after it has gone. The captured
// output is also compared with the input to find the true delay, printed beside the reported
// latency.
constexpr double rate = 48000.0;
constexpr int block = 512;
// Integer division drops the half block: 480000 / 512 = 937.5 becomes 937, or 479744 frames, just
// under 10 s.
constexpr int blocks = 10 * 48000 / block;

double now_us() {
  // Counter ticks per microsecond, worked out on the first call only because Windows keeps the
  // frequency fixed while it runs. A 10 MHz counter gives 10.
  static const double per_us = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return double(f.QuadPart) / 1e6;
  }();
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return double(t.QuadPart) / per_us;
}

// Takes a copy, so the sort leaves the caller's order alone. For 937 values the median is index
// 468 and the 99th percentile index 927.
void print(const char* what, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  std::printf("%-28s median %8.2f us  p99 %8.2f us  max %8.2f us\n", what, v[v.size() / 2], v[v.size() * 99 / 100],
              v.back());
}

}  // namespace

int main() {
  const std::wstring key = L"Tarnel Bench Loopback";
  asio_test::clear_registry();
  // The name here has to match the one in the device chunk restored below, which adds the prefix
  // "ASIO: ".
  asio_test::register_driver(key, test_asio_clsid_text(0), key.c_str(),
                             asio_test::host_loopback_config("Tarnel Bench Loopback"));
  std::vector<double> plugin_us, copy_us;
  // Both stay at -1 until the run has measured them.
  int reported = -1, true_delay = -1;
  {
    // Declared first in this scope so that JUCE shuts down last, after the plug-in and the format
    // are gone.
    juce::ScopedJuceInitialiser_GUI juce_init;
    juce::VST3PluginFormat format;
    const std::wstring build = asio_test::artifact(L"VST3");
    const juce::String file = juce::String(build.c_str()) + "\\Tarnel.vst3\\Contents\\x86_64-win\\Tarnel.vst3";
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, file);
    juce::String error;
    // The empty check protects found[0], and a null plug-in then takes the failure branch below.
    auto plugin = found.isEmpty() ? nullptr : format.createInstanceFromDescription(*found[0], rate, block, error);
    if (plugin == nullptr ||
        !host_restore_chunk(*plugin, host_device_chunk("ASIO: Tarnel Bench Loopback", "ASIO: Tarnel Bench Loopback"))) {
      std::printf("plugin_win_bench: the plug-in did not load from %s\n", file.toRawUTF8());
      asio_test::clear_registry();
      return 0;
    }
    host_play_head_t head;
    plugin->setPlayHead(&head);
    plugin->setPlayConfigDetails(2, 2, rate, block);
    plugin->prepareToPlay(rate, block);
    // Pumps messages for 1.5 s before the first block, so that work the plug-in leaves to the
    // message thread can run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1500);

    const juce::AudioBuffer<float> input = host_test_signal(rate, double(blocks * block) / rate);
    juce::AudioBuffer<float> output(2, blocks * block), buffer(2, block);
    // Reserved in full so that the audio thread's push_back does not allocate.
    plugin_us.reserve(blocks);
    copy_us.reserve(blocks);
    juce::MidiBuffer midi;
    std::atomic<bool> done{false};
    std::thread audio([&] {
      ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
      // About 10.67 ms for 512 frames at 48000 Hz.
      const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * block / rate));
      auto next = std::chrono::steady_clock::now();
      for (int b = 0; b < blocks; ++b) {
        const double t0 = now_us();
        for (int c = 0; c < 2; ++c) buffer.copyFrom(c, 0, input, c, b * block, block);
        const double t1 = now_us();
        // Works in place: buffer holds the input before the call and the output after it.
        plugin->processBlock(buffer, midi);
        const double t2 = now_us();
        for (int c = 0; c < 2; ++c) output.copyFrom(c, b * block, buffer, c, 0, block);
        const double t3 = now_us();
        plugin_us.push_back(t2 - t1);
        // The copy in plus the copy out, without the plug-in's time between them. Stamps of 0, 2,
        // 52 and 55 give 5 here and 50 for the plug-in.
        copy_us.push_back((t1 - t0) + (t3 - t2));
        // Keeps events left in the buffer by one block from being passed into the next.
        midi.clear();
        head.position += block;
        // Deadlines advance from the start time and not from the end of the work, so a late block
        // does not push back the later ones.
        next += period;
        std::this_thread::sleep_until(next);
      }
      done = true;
    });
    while (!done) juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    // After the join the vectors and output have no other writer, so they can be read without a
    // lock.
    audio.join();
    reported = plugin->getLatencySamples();
    true_delay = host_analyse(input, output, rate, block).true_delay;
    plugin->releaseResources();
  }
  asio_test::clear_registry();
  std::printf("plugin_win_bench: %d blocks of %d frames at %.0f Hz, both paths on the test driver's loopback\n",
              blocks, block, rate);
  print("processBlock", plugin_us);
  print("bare copy of the block", copy_us);
  std::sort(plugin_us.begin(), plugin_us.end());
  std::sort(copy_us.begin(), copy_us.end());
  // The floor of 0.01 us keeps the ratio finite if the median copy measures as zero.
  const double base = std::max(copy_us[copy_us.size() / 2], 0.01);
  std::printf("ratio processBlock / bare copy (medians): %.1f\n", plugin_us[plugin_us.size() / 2] / base);
  std::printf("reported latency %d frames, true delay %d frames\n", reported, true_delay);
  return 0;
}
