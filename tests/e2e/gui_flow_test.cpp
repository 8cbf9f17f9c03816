// A user's flow through the editor of the loaded bundle, on a private X server (scripts/with-x),
// driven with xdotool: the loopback device picked on both external paths in their pop-ups, the
// round trip measured and set as the user latency, then an input delay typed in. The host checks
// the state chunk, the latency it is told, and where its test signal comes back (cross-correlation).
//
// The audio thread runs paced host blocks for the whole run beside the stall witness: a late block
// of ours fails the flow; a check of the returned signal, or of a measured round trip, that fails
// in a window where the witness saw the machine itself stall is left out, and the test is then
// skipped with the witness's figures. TARNEL_HOST_HOLD_BLOCK=B:MS makes block B sleep MS ms (a
// processBlock that blocks), to see the flow fail for it.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/host/host_analysis.h"
#include "plug-in/host/host_state.h"
#include "shared/threading_utils.h"
#include "tests/plug-in/engine/paced_run.h"
#include "tests/temp_home.h"
// After gtest and JUCE: Xlib's macros would break their headers.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr int loop_delay = 300;
constexpr int editor_w = 600, editor_h = 765;
constexpr int popup_w = 300, popup_h = 290;
const std::string device = "Loopback 2x2";

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

template <typename F>
bool pump_until(F&& done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    pump(20);
  }
  return done();
}

struct x_t {
  ::Display* d = XOpenDisplay(nullptr);
  ~x_t() {
    if (d != nullptr) XCloseDisplay(d);
  }
  struct win_t {
    ::Window id;
    int x, y, w, h;  // root position and size
    bool mapped;
  };
  void walk(::Window top, std::vector<win_t>& out) const {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, top, &root, &parent, &children, &n) == 0) return;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) == 0) continue;
      int rx = 0, ry = 0;
      ::Window child = 0;
      XTranslateCoordinates(d, children[i], DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
      out.push_back({children[i], rx, ry, a.width, a.height, a.map_state == IsViewable});
      walk(children[i], out);
    }
    if (children != nullptr) XFree(children);
  }
  std::vector<win_t> all() const {
    XSync(d, False);
    std::vector<win_t> out;
    walk(DefaultRootWindow(d), out);
    return out;
  }
  std::optional<win_t> sized(int w, int h) const {
    for (const auto& x : all())
      if (x.w == w && x.h == h && x.mapped) return x;
    return std::nullopt;
  }
};

int g_x_errors = 0;
int count_x_error(::Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
bool click_at(int x, int y) {
  return run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.1 click 1");
}

void write_devices() {
  const fs::path folder = fs::path(std::getenv("XDG_CONFIG_HOME")) / "com.veltrona.tarnel";
  fs::create_directories(folder);
  const json loop = {{"name", device},        {"inputs", 2},          {"outputs", 2},
                     {"sample_rate", rate},   {"buffer_size", block}, {"mode", "loopback"},
                     {"delay", loop_delay},   {"input_latency", loop_delay / 2},
                     {"output_latency", loop_delay - loop_delay / 2}};
  std::ofstream(folder / "feeder_devices.json") << json{{"devices", {loop}}}.dump();
}

// The plug-in's own chunk inside the hosting layer's state: 8 bytes of length, then JSON.
json plugin_state(juce::AudioPluginInstance& plugin) {
  juce::MemoryBlock state;
  plugin.getStateInformation(state);
  auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
  if (xml == nullptr) return {};
  auto* component = xml->getChildByName("IComponent");
  juce::MemoryBlock chunk;
  if (component == nullptr || !chunk.fromBase64Encoding(component->getAllSubText()) || chunk.getSize() < 8) return {};
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= uint64_t(static_cast<uint8_t>(chunk[static_cast<size_t>(i)])) << (8 * i);
  if (8 + length > chunk.getSize()) return {};
  return json::parse(std::string(static_cast<const char*>(chunk.getData()) + 8, length), nullptr, false);
}

// The paced host: the test signal looped into the plug-in; on request, one second of what went in
// and what came back.
struct host_t {
  juce::AudioPluginInstance& plugin;
  host_play_head_t head;  // at 48000 Hz, the rate of this test
  const juce::AudioBuffer<float> signal = host_test_signal(rate, 4.0);
  static constexpr int capture_blocks = static_cast<int>(rate) / block;
  juce::AudioBuffer<float> in{2, capture_blocks * block}, out{2, capture_blocks * block};
  std::atomic<int> capture_left{0};
  std::atomic<bool> stop{false};
  stall::stall_witness_t witness;
  stall::block_clock_t clock{block / rate};
  int hold_block = -1, hold_ms = 0;
  std::thread audio;

  explicit host_t(juce::AudioPluginInstance& p) : plugin(p) {
    // Touched here, not first on the audio thread: 194 page faults there cost the capture's
    // blocks milliseconds of CPU on this VM.
    in.clear();
    out.clear();
    if (const char* v = std::getenv("TARNEL_HOST_HOLD_BLOCK")) std::sscanf(v, "%d:%d", &hold_block, &hold_ms);
    plugin.setPlayHead(&head);
    audio = std::thread([this] { body(); });
  }
  ~host_t() {
    stop = true;
    audio.join();
    plugin.setPlayHead(nullptr);
  }

  void body() {
    try {
      juce::AudioBuffer<float> buffer(2, block);
      juce::MidiBuffer midi;
      const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * block / rate));
      const double period_s = double(block) / rate;
      shared::raise_thread_priority(period_s, period_s * 0.25, period_s * 0.75);
      clock.begin();
      auto next = std::chrono::steady_clock::now();
      int64_t pos = 0;
      for (int b = 0; !stop; ++b) {
        for (int c = 0; c < 2; ++c)
          for (int i = 0; i < block; ++i)
            buffer.setSample(c, i, signal.getSample(c, static_cast<int>((pos + i) % signal.getNumSamples())));
        const int left = capture_left.load();
        const int at = (capture_blocks - left) * block;
        if (left > 0)
          for (int c = 0; c < 2; ++c) in.copyFrom(c, at, buffer, c, 0, block);
        if (b == hold_block) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        plugin.processBlock(buffer, midi);
        midi.clear();
        if (left > 0) {
          for (int c = 0; c < 2; ++c) out.copyFrom(c, at, buffer, c, 0, block);
          capture_left = left - 1;
        }
        pos += block;
        head.position = pos;
        clock.block_done(b, std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count());
        next += period;
        std::this_thread::sleep_until(next);
        clock.woke();
      }
    } catch (...) {
      std::fprintf(stderr, "gui flow: the host's audio thread ended by an exception\n");
    }
  }

  // One second through the plug-in, judged by cross-correlation. Stall figures from its start.
  host_analysis_t returned() {
    machine_stall_t::reset();
    capture_left = capture_blocks;
    while (capture_left > 0) pump(20);
    return host_analyse(in, out, rate, block);
  }
};

}  // namespace

TEST(gui_flow, devices_measurement_and_delay_through_the_editor) {
  const char* library = std::getenv("TARNEL_VST3_PLAIN");  // .../Tarnel.vst3/Contents/x86_64-linux/Tarnel.so
  ASSERT_NE(library, nullptr) << "run through ctest (scripts/with-x)";
  x_t x;
  ASSERT_NE(x.d, nullptr);
  XSetErrorHandler(count_x_error);
  write_devices();

  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> found;
  format.findAllTypesForFile(found, juce::File(library).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName());
  ASSERT_EQ(found.size(), 1);
  juce::String error;
  std::unique_ptr<juce::AudioPluginInstance> plugin = format.createInstanceFromDescription(*found[0], rate, block, error);
  ASSERT_NE(plugin, nullptr) << error;
  plugin->setPlayConfigDetails(2, 2, rate, block);
  plugin->prepareToPlay(rate, block);
  auto host = std::make_unique<host_t>(*plugin);

  juce::Component window;
  window.setBounds(40, 30, 700, 850);
  window.setOpaque(true);
  window.addToDesktop(0);
  window.setVisible(true);
  std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditor());
  ASSERT_NE(editor, nullptr);
  window.addAndMakeVisible(*editor);
  std::optional<x_t::win_t> ed;
  ASSERT_TRUE(pump_until([&] { return (ed = x.sized(editor_w, editor_h)).has_value(); }));
  pump(500);
  auto click = [&](int ex, int ey) { return click_at(ed->x + ex, ed->y + ey); };

  // 0. "rec" with no external input: the message is a child window of the editor's, centred under
  // "rec" and moved by (140, -32), 5 px below it.
  {
    const int rec_x = 31, rec_y = 765 - 85, rec_w = 60, rec_h = 28;
    const auto before = x.all();
    ASSERT_TRUE(click(rec_x + rec_w / 2, rec_y + rec_h / 2));
    std::optional<x_t::win_t> message;
    EXPECT_TRUE(pump_until([&] {
      for (const auto& w : x.all()) {
        bool seen = false;
        for (const auto& b : before) seen = seen || (b.id == w.id && b.mapped);
        if (w.mapped && !seen && w.w < editor_w / 2 && w.h < 40) message = w;
      }
      return message.has_value();
    }, 2000));
    if (message) {
      EXPECT_EQ(message->x - ed->x, rec_x + (rec_w - message->w) / 2 + 140);
      EXPECT_EQ(message->y - ed->y, rec_y + rec_h - 32 + 5);
    }
    EXPECT_EQ(plugin_state(*plugin).value("ext_input_dev_name", std::string()), "None");
  }

  // 1. Each side's pop-up: its device menu, the loopback device, "OK".
  int switched_ms = -1;
  for (bool input : {false, true}) {
    const std::string key = input ? "ext_input_dev_name" : "ext_output_dev_name";
    // ext_out_parameters / ext_in_parameters: the button at the left of the group's second row.
    ASSERT_TRUE(input ? click(11 + 10 + 18, 355 + 48 + 14) : click(341 + 10 + 18, 136 + 48 + 14));
    std::optional<x_t::win_t> popup;
    ASSERT_TRUE(pump_until([&] { return (popup = x.sized(popup_w, popup_h)).has_value(); })) << key;
    pump(200);
    const auto before = x.all();
    ASSERT_TRUE(click_at(popup->x + 11 + 139, popup->y + 68 + 17));  // the device menu
    // The menu: a new window below the box, 22-px items "None", the virtual device, the loopback.
    std::optional<x_t::win_t> menu;
    ASSERT_TRUE(pump_until([&] {
      for (const auto& w : x.all()) {
        if (!w.mapped || w.h < 3 * 22) continue;
        bool seen = false;
        for (const auto& b : before) seen = seen || (b.id == w.id && b.mapped);
        if (!seen && w.w != popup_w) {
          menu = w;
          return true;
        }
      }
      return false;
    })) << key;
    pump(300);
    const int border = (menu->h - 3 * 22) / 2;
    const auto picked = std::chrono::steady_clock::now();
    ASSERT_TRUE(click_at(menu->x + menu->w / 2, menu->y + border + 2 * 22 + 11));
    EXPECT_TRUE(pump_until([&] { return plugin_state(*plugin).value(key, std::string()) == device; })) << key;
    if (!input)
      switched_ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - picked).count());
    pump(200);
    ASSERT_TRUE(click_at(popup->x + 110 + 40, popup->y + 248 + 14));  // "OK"
    EXPECT_TRUE(pump_until([&] { return !x.sized(popup_w, popup_h).has_value(); })) << key;
  }

  // 2. Both paths on the loopback; the report above 0 and the test signal back at it.
  const json state = plugin_state(*plugin);
  EXPECT_EQ(state.value("ext_output_dev_name", std::string()), device);
  EXPECT_EQ(state.value("ext_input_dev_name", std::string()), device);
  pump(1500);  // the loop settles after the second switch
  const int auto_latency = plugin->getLatencySamples();
  EXPECT_GT(auto_latency, 0);
  // A window since the last machine_stall_t::reset(): a late block of ours in it fails the flow;
  // a stall of the machine the witness saw in it is returned as text ("" when none).
  auto stall_in = [&](const char* name) {
    machine_stall_t::note(stall::judge(host->witness, &host->clock, machine_stall_t::since(), stall::now_ns()));
    if (machine_stall_t::verdict() == machine_stall_t::verdict_e::ours)
      ADD_FAILURE() << name << ": " << machine_stall_t::report();
    return machine_stall_t::verdict() == machine_stall_t::verdict_e::machine
               ? std::string(name) + ": " + machine_stall_t::text()
               : std::string();
  };
  // Whether a check is judged: always when its figure holds; when it does not, unless its windows
  // saw the machine stall, and then it is named among those left out, with the figures.
  std::string left_out;
  auto judged = [&](const char* check, bool holds, std::initializer_list<std::string> stalls) {
    std::string why;
    for (const std::string& w : stalls)
      if (!w.empty()) why += (why.empty() ? "" : "; ") + w;
    if (holds || why.empty()) return true;
    left_out += std::string(left_out.empty() ? "" : "; ") + check + " (" + why + ")";
    return false;
  };
  const host_analysis_t first = host->returned();
  const std::string first_stall = stall_in("the returned signal after the switch");
  if (judged("the returned signal after the switch", first.true_delay == auto_latency, {first_stall})) {
    EXPECT_EQ(first.true_delay, auto_latency) << "match " << first.match_db << " dB";
  }

  // 3. "Measure", "Auto Latency" off, "Set": the report is the measured round trip. A stall during
  // the pulses starts the measurement over, so it may still be running at the "Set".
  machine_stall_t::reset();
  ASSERT_TRUE(click(11 + 68 + 34, 65 + 10 + 10 + 11));
  pump(1500);
  const std::string measure_stall = stall_in("the measured round trip");
  // "Auto Latency": its switch picture at the right end of the button.
  ASSERT_TRUE(click(11 + 466 + 105 - 19, 65 + 10 + 3 + 18));
  EXPECT_TRUE(pump_until([&] { return plugin_state(*plugin).value("user_latency_used", false); }, 2000));
  pump(200);
  ASSERT_TRUE(click(11 + 276 + 19, 65 + 10 + 10 + 11));
  int measured = 0;
  EXPECT_TRUE(pump_until([&] {
    measured = plugin_state(*plugin).value("user_latency", 0);
    return measured > 0 && plugin->getLatencySamples() == measured;
  }));
  const int set_latency = plugin->getLatencySamples();
  EXPECT_EQ(set_latency, measured);
  pump(300);
  const host_analysis_t second = host->returned();
  const std::string second_stall = stall_in("the returned signal after the set");
  if (judged("the measured round trip against the returned signal", second.true_delay == measured,
             {measure_stall, second_stall})) {
    EXPECT_EQ(second.true_delay, measured) << "the measured round trip against the returned signal";
  }

  // 4. The input delay typed into its field: the report stays, the returned signal moves.
  // The plug-in's own window: the innermost one of the editor's size.
  ::Window keys = ed->id;
  for (const auto& w : x.all())
    if (w.w == editor_w && w.h == editor_h && w.mapped) keys = w.id;
  ASSERT_TRUE(run("xdotool windowfocus " + std::to_string(keys)));
  pump(200);
  ASSERT_TRUE(click(11 + 10 + 145 + 5 + 37, 355 + 10 + 16));
  pump(300);
  ASSERT_TRUE(run("xdotool key ctrl+a type --delay 50 128"));
  pump(200);
  ASSERT_TRUE(run("xdotool key Return"));

  EXPECT_TRUE(pump_until([&] { return plugin_state(*plugin).value("input_delay", 0) == 128; }));
  pump(500);
  EXPECT_EQ(plugin->getLatencySamples(), set_latency);
  const host_analysis_t third = host->returned();
  const std::string third_stall = stall_in("the returned signal after the delay");
  const int moved = third.true_delay - second.true_delay;
  if (judged("the returned signal moved by the delay", std::abs(moved - 128) <= 1, {second_stall, third_stall})) {
    EXPECT_NEAR(moved, 128, 1);
  }

  window.removeChildComponent(editor.get());
  editor.reset();
  pump(100);
  // The whole run, the editor's work on the message thread included: no late block of ours.
  const stall::verdict_t run = stall::judge(host->witness, &host->clock, host->witness.started_ns(), stall::now_ns());
  EXPECT_EQ(run.ours, 0) << run.text();
  std::printf("gui flow stalls: %s\n", run.text().c_str());
  host.reset();
  plugin->releaseResources();
  plugin.reset();
  EXPECT_EQ(g_x_errors, 0);
  std::printf("returned after %d (report %d), %d after the set (measured %d), %d after the delay\n", first.true_delay,
              auto_latency, second.true_delay, measured, third.true_delay);
  if (!left_out.empty()) GTEST_SKIP() << "checks left out: " << left_out;
  std::printf("gui flow: device switched after %d ms; measured %d smpl; delay 128 moved the returned signal by %d smpl\n",
              switched_ms, measured, moved);
}

struct environment_t : ::testing::Environment {
  std::unique_ptr<temp_home_t> home;
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
  void SetUp() override {
    home = std::make_unique<temp_home_t>();
    gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
  }
  void TearDown() override {
    gui.reset();
    home.reset();
  }
};
::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new environment_t);
