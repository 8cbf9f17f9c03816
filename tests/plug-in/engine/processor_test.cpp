#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "plug-in/engine/log_files.h"
#include "plug-in/editor/plugin_editor.h"
#include "tests/processor_fixture.h"

namespace fs = std::filesystem;

namespace {

processor_environment_t* g_env = nullptr;
uint32_t g_first_instance = 99;

std::string today_log(uint32_t instance) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return log_file_name(log_folder().getFullPathName().toStdString() + "/", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, instance);
}

std::string read_all(std::string const& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(processor, identity_and_buses) {
  test_processor_t p;
  EXPECT_EQ(g_first_instance, 0u);  // the first instance of the process
  EXPECT_TRUE(p.hasEditor());
  EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
  EXPECT_EQ(p.getNumPrograms(), 1);
  EXPECT_EQ(p.getCurrentProgram(), 0);
  EXPECT_EQ(p.getProgramName(0), "");
  EXPECT_EQ(p.getTotalNumInputChannels(), 2);
  EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
#if TARNEL_MIDI_VARIANT
  EXPECT_EQ(p.getName(), "Tarnel Instrument");
  EXPECT_TRUE(p.acceptsMidi());
  EXPECT_TRUE(p.producesMidi());
  EXPECT_EQ(p.getBus(true, 0)->getName(), "Sidechain");
#else
  EXPECT_EQ(p.getName(), "Tarnel");
  EXPECT_FALSE(p.acceptsMidi());
  EXPECT_FALSE(p.producesMidi());
  EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
#endif
  EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
  EXPECT_TRUE(p.getBus(true, 0)->isEnabledByDefault());
}

TEST(processor, bus_layouts) {
  using set = juce::AudioChannelSet;
  struct row {
    set in, out;
    bool in_missing;
    int host_type;
    bool ok;
  };
  const int live10 = juce::PluginHostType::AbletonLive10, live_generic = juce::PluginHostType::AbletonLiveGeneric;
  const row rows[] = {
      {set::stereo(), set::stereo(), false, 0, true},
      {set::mono(), set::mono(), false, 0, true},
      {set::stereo(), set::mono(), false, 0, false},
      {set::mono(), set::stereo(), false, 0, false},
      {set::disabled(), set::stereo(), false, 0, false},
      {set::disabled(), set::stereo(), true, 0, false},  // no input bus at all
      {set::disabled(), set::disabled(), false, 0, true},
      {set::quadraphonic(), set::quadraphonic(), false, 0, true},
      {set::discreteChannels(16), set::discreteChannels(16), false, 0, true},
      {set::discreteChannels(17), set::discreteChannels(17), false, 0, false},
      {set::quadraphonic(), set::quadraphonic(), false, live10, false},  // Ableton: at most 2
      {set::stereo(), set::stereo(), false, live10, true},
      {set::quadraphonic(), set::quadraphonic(), false, live_generic, true},  // path without "Ableton"
  };
  test_processor_t p;
  for (row const& r : rows) {
    juce::AudioProcessor::BusesLayout layout;
    if (!r.in_missing) layout.inputBuses.add(r.in);
    layout.outputBuses.add(r.out);
    p.set_host_type(r.host_type);
    EXPECT_EQ(p.checkBusesLayoutSupported(layout), r.ok)
        << r.in.getDescription() << " -> " << r.out.getDescription() << " host " << r.host_type;
  }
}

TEST(processor, road) {
  struct row {
    char const* in;
    char const* out;
    bool play_head, position, daw_mute, in_mute, out_mute, thru;
    int change_count;
    bool hears_input;  // else silence
  };
  const row rows[] = {
      // input "None": the host hears its input only through the local thru
      {"None", "None", true, true, false, false, false, false, 0, false},
      {"None", "None", true, true, false, false, false, true, 0, true},
      {"None", "None", true, false, false, false, false, false, 0, false},
      {"None", "Out", true, true, false, false, true, true, 0, true},
      // a named input without a position leaves the devices alone: the input passes through
      {"Dev", "Out", true, false, false, false, false, false, 0, true},
      {"Dev", "Out", false, false, false, false, false, false, 0, true},
      // with a position the external input (here without channels) replaces the host input
      {"Dev", "Out", true, true, false, false, false, false, 0, false},
      {"Dev", "None", true, true, false, false, false, true, 0, true},
      {"Dev", "None", true, true, false, true, false, true, 0, true},   // thru on, input muted
      {"Dev", "None", true, true, false, true, false, false, 0, false},  // thru off, input muted
      {"Dev", "None", true, false, false, true, false, false, 0, false},
      {"None", "None", true, true, true, false, false, true, 0, false},  // the host input muted
      // a device change in progress silences the block before anything else
      {"None", "None", true, true, false, false, false, true, 1, false},
      {"Dev", "Out", true, false, false, false, false, false, 2, false},
  };
  test_processor_t p;
  fake_play_head_t head;
  p.prepareToPlay(48000.0, 256);
  EXPECT_EQ(p.last_block_ms(), 0.0);
  juce::AudioBuffer<float> buffer(2, 256);
  juce::MidiBuffer midi;
  for (row const& r : rows) {
    const std::string what = std::string(r.in) + "/" + r.out + " head " + std::to_string(r.play_head) + " pos " +
                             std::to_string(r.position) + " mutes " + std::to_string(r.daw_mute) + std::to_string(r.in_mute) +
                             std::to_string(r.out_mute) + " thru " + std::to_string(r.thru) + " change " + std::to_string(r.change_count);
    p.set_devices(r.in, r.out);
    head.has_position = r.position;
    p.setPlayHead(r.play_head ? &head : nullptr);
    p.daw_input_mute = r.daw_mute;
    p.external_input_mute = r.in_mute;
    p.external_output_mute = r.out_mute;
    p.local_path_thru = r.thru;
    p.set_device_change_count(r.change_count);
    fill_host_input(buffer);
    p.processBlock(buffer, midi);
    for (int c = 0; c < 2; ++c) {
      const float expected = r.hears_input ? (c == 0 ? 0.5f : -0.25f) : 0.0f;
      EXPECT_EQ(buffer.getSample(c, 0), expected) << what << " ch " << c;
      EXPECT_EQ(buffer.getSample(c, 255), expected) << what << " ch " << c;
    }
    if (r.change_count == 0) {
      // The input meter sees the host input after its mute, the output meter the host output.
      std::lock_guard lock(p.m_meter_plugin_in->mutex);
      EXPECT_EQ(p.m_meter_plugin_in->channels[0].block_max, r.daw_mute ? 0.0f : 0.5f) << what;
      EXPECT_EQ(p.m_meter_plugin_in->channels[1].block_min, r.daw_mute ? 0.0f : -0.25f) << what;
      std::lock_guard lock_out(p.m_meter_plugin_out->mutex);
      EXPECT_EQ(p.m_meter_plugin_out->channels[0].block_max, r.hears_input ? 0.5f : 0.0f) << what;
    }
  }
  EXPECT_GT(p.last_block_ms(), 0.0);
}

TEST(processor, prepare_sizes_the_meters) {
  test_processor_t p;
  p.prepareToPlay(44100.0, 1024);
  std::lock_guard lock(p.m_meter_plugin_in->mutex);
  EXPECT_EQ(p.m_meter_plugin_in->num_channels, 2);
  EXPECT_EQ(p.m_meter_plugin_in->sample_rate, 44100.0);
  EXPECT_EQ(p.m_meter_ext_in->num_channels, 0);  // "None" has no channels
  EXPECT_EQ(p.m_meter_ext_out->num_channels, 0);
}

// A buffer-size request for an external device is recorded for the host buffer-change guard; one
// for "None" or the virtual device is not. The guard still lets the next preparation run.
TEST(processor, buffer_size_requests_are_recorded_for_the_guard) {
  struct row {
    char const* in;
    char const* out;
    source_e path;
    int size;
    bool recorded;
  };
  const row rows[] = {
      {"Dev", "None", source_ext_input, 512, true},
      {"Dev", "None", source_ext_output, 128, false},  // the output is "None"
      {"Dev", "Out", source_ext_output, 1024, true},
      {virtual_input_device, "Out", source_ext_input, 64, false},
      {"None", virtual_output_device, source_ext_output, 256, false},
      {"None", "Out", source_ext_input, 256, false},
      {"Dev", "Out", source_ext_input, 2048, true},
  };
  test_processor_t p;
  p.prepareToPlay(48000.0, 256);
  {
    const auto fresh = p.buffer_change();
    EXPECT_FALSE(fresh.waiting);
    EXPECT_TRUE(fresh.verdict);
    EXPECT_EQ(fresh.saved_size, 0);
    EXPECT_EQ(fresh.time_ms, 0);
  }
  for (row const& r : rows) {
    const std::string what = std::string(r.in) + "/" + r.out + (r.path == source_ext_input ? " input " : " output ") +
                             std::to_string(r.size);
    p.set_devices(r.in, r.out);
    const auto before = p.buffer_change();
    const int64_t from = juce::Time::currentTimeMillis();
    p.set_ext_device_buffer_size(r.path, r.size);
    const int64_t to = juce::Time::currentTimeMillis();
    const auto after = p.buffer_change();
    if (r.recorded) {
      EXPECT_GE(after.time_ms, from) << what;
      EXPECT_LE(after.time_ms, to) << what;
      EXPECT_FALSE(after.verdict) << what;
      EXPECT_EQ(after.input, r.path == source_ext_input) << what;
    } else {
      EXPECT_EQ(after.time_ms, before.time_ms) << what;
      EXPECT_EQ(after.verdict, before.verdict) << what;
      EXPECT_EQ(after.input, before.input) << what;
    }
    // Nothing arms a restore: no size is saved and none waits.
    EXPECT_FALSE(after.waiting) << what;
    EXPECT_EQ(after.saved_size, 0) << what;
  }
  EXPECT_TRUE(p.is_buffer_change_valid());
  p.prepareToPlay(44100.0, 512);
  std::lock_guard lock(p.m_meter_plugin_in->mutex);
  EXPECT_EQ(p.m_meter_plugin_in->sample_rate, 44100.0);
}

TEST(processor, no_exception_leaves_process_block) {
  test_processor_t p;
  fake_play_head_t head;
  head.throws = true;
  p.setPlayHead(&head);
  p.local_path_thru = true;
  p.prepareToPlay(48000.0, 64);
  juce::AudioBuffer<float> buffer(2, 64);
  juce::MidiBuffer midi;
  fill_host_input(buffer);
  EXPECT_NO_THROW(p.processBlock(buffer, midi));
  EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);  // a failed block is silent
}

TEST(processor, instance_numbers_only_grow_and_name_the_log_file) {
  uint32_t first, second;
  {
    test_processor_t a;
    test_processor_t b;
    first = a.instance();
    second = b.instance();
    EXPECT_EQ(second, first + 1);
    const std::string log = read_all(today_log(second));
    EXPECT_NE(log.find("Logger created"), std::string::npos) << today_log(second);
  }
  test_processor_t c;
  EXPECT_EQ(c.instance(), second + 1);
  EXPECT_TRUE(fs::exists(today_log(first)));
  EXPECT_NE(today_log(c.instance()).find("-" + std::to_string(c.instance()) + ".txt"), std::string::npos);
}

TEST(processor, configuration_at_construction) {
  const fs::path config = settings_folder().getChildFile("config.json").getFullPathName().toStdString();
  const fs::path logs = log_folder().getFullPathName().toStdString();
  auto aged = [&](std::string const& name) {
    const fs::path f = logs / name;
    std::ofstream(f) << "old";
    const timespec when{static_cast<time_t>(std::time(nullptr) - 8 * 3600), 0};
    const timespec times[2] = {when, when};
    EXPECT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    return f;
  };

  // lgr_file "stderr": no dated file, no clean-up.
  std::ofstream(config) << R"({"lgr_file": "stderr", "lgr_lod": "debug"})";
  const fs::path old = aged("Tarnel.-2025609.txt");
  {
    test_processor_t p;
    EXPECT_EQ(g_config.lgr_file, "stderr");
    EXPECT_EQ(g_config.lgr_lod, lgr_lod_debug);
    EXPECT_FALSE(fs::exists(today_log(p.instance())));
    EXPECT_TRUE(fs::exists(old));
  }

  // A file that does not parse: reported once per instance, the defaults apply, old logs go.
  std::ofstream(config) << R"({"lgr_file": "stderr",})";
  const int reports = processor_environment_t::config_reports;
  {
    ::testing::internal::CaptureStderr();
    test_processor_t p;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(processor_environment_t::config_reports, reports + 1);
    EXPECT_EQ(g_config.lgr_file, "");
    EXPECT_EQ(g_config.lgr_file_folder, logs.string() + "/");
    EXPECT_TRUE(fs::exists(today_log(p.instance())));
    EXPECT_FALSE(fs::exists(old));
  }
  fs::remove(config);
}

// A config.json that is no small regular file is refused unread like one that does not parse: the
// constructor returns at once (a FIFO without a writer once held it for good) with the defaults.
TEST(processor, a_config_json_that_is_no_small_regular_file_is_reported_and_skipped) {
  const fs::path config = settings_folder().getChildFile("config.json").getFullPathName().toStdString();
  const std::function<void()> makers[] = {
      [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); },
      [&] { fs::create_symlink("/dev/zero", config); },
      [&] {
        std::ofstream(config) << R"({"lgr_file": "stderr"})";
        fs::resize_file(config, 100u << 20);
      },
  };
  for (auto const& make : makers) {
    fs::remove(config);
    make();
    const int reports = processor_environment_t::config_reports;
    ::testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    {
      test_processor_t p;
      std::printf("constructed in %.1f ms\n",
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      EXPECT_EQ(g_config.lgr_file, "");
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(processor_environment_t::config_reports, reports + 1);
    EXPECT_NE(err.find("it says: not a regular file of at most 1048576 bytes"), std::string::npos) << err.substr(0, 2000);
  }
  fs::remove(config);
}

// Without a display the real reporter shows nothing, and the refusal is written once: a host never
// dies of config.json, and never waits in the constructor for a dialog. Every instance is constructed at once and plays.
TEST(processor, a_bad_configuration_never_stops_a_headless_host) {
  const fs::path config = settings_folder().getChildFile("config.json").getFullPathName().toStdString();
  const std::string path = config.string();
  const fs::path fifo = fs::path(config).parent_path() / "log.fifo";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const char* display = std::getenv("DISPLAY");
  const std::string saved_display = display ? display : "";
  ::unsetenv("DISPLAY");
  auto recorder = config_reporter();
  config_reporter() = default_config_reporter();

  struct row_t {
    std::string text;
    const char* says;  // the library's text behind "it says: ", or null when the row only must not harm
  } rows[] = {
      {"{\"lgr_file\": \"stderr\",", "[json.exception.parse_error.101]"},
      {"not json at all", "[json.exception.parse_error.101]"},
      {"{\"lgr_file\": 5}", "[json.exception.type_error.302] type must be string, but is number"},
      {std::string(100000, '['), "[json.exception.parse_error.101]"},
      {"{\"lgr_area\": true}", nullptr},
      {"{\"lgr_file\": \"" + fifo.string() + "\"}", nullptr},
  };
  for (row_t const& r : rows) {
    SCOPED_TRACE(r.text.substr(0, 60));
    std::ofstream(config, std::ios::trunc) << r.text;
    ::testing::internal::CaptureStderr();
    {
      // A constructor that waited (a modal box, the FIFO's open) would wait for ever here: nobody
      // answers a box without a display, and the FIFO has no reader.
      test_processor_t p;
      p.prepareToPlay(48000.0, 256);
      juce::AudioBuffer<float> buffer(2, 256);
      juce::MidiBuffer midi;
      for (int i = 0; i < 4; ++i) p.processBlock(buffer, midi);
      p.releaseResources();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (r.text.find(fifo.string()) != std::string::npos) {
      EXPECT_NE(err.find("lgr_init: log file " + fifo.string() + " is not a regular file"), std::string::npos)
          << err.substr(0, 2000);
    }
    if (r.says == nullptr) continue;
    const std::string line = "config_t::read_from_file exception during reading file: " + path +
                             " and parsing JSON, it says: " + r.says;
    EXPECT_NE(err.find(line), std::string::npos) << err.substr(0, 2000);
    // Once: the reporter shows a box or nothing, and never writes the refusal a second time.
    EXPECT_EQ(err.find("exception during reading file"), err.rfind("exception during reading file")) << err.substr(0, 2000);
  }
  config_reporter() = recorder;
  if (!saved_display.empty()) ::setenv("DISPLAY", saved_display.c_str(), 1);
  fs::remove(config);
  fs::remove(fifo);
}

TEST(processor, editor_hand_over) {
  test_processor_t p;
  std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
  ASSERT_NE(editor, nullptr);
  auto* events = dynamic_cast<plugin_editor_t*>(editor.get());
  ASSERT_NE(events, nullptr);

  // The editor's own start-up refreshes first, with what they queue in turn.
  for (int i = 0; i < 200 && events->handled_notifications() < 2; ++i) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
  }
  juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
  int const start = events->handled_notifications();

  // prepareToPlay notifies the editor; the work runs later on the message thread.
  p.prepareToPlay(48000.0, 128);
  EXPECT_EQ(events->handled_notifications(), start);
  for (int i = 0; i < 200 && events->handled_notifications() == start; ++i) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
  }
  EXPECT_GE(events->handled_notifications(), start + 1);

  // Notifications from another thread while the editor goes away: none reaches it afterwards.
  std::atomic<bool> stop{false};
  std::thread notifier([&] {
    while (!stop.load()) p.prepareToPlay(48000.0, 128);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  editor.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  notifier.join();
  juce::MessageManager::getInstance()->runDispatchLoopUntil(20);

  // A second editor takes over.
  editor.reset(p.createEditor());
  ASSERT_NE(editor, nullptr);
}

struct first_instance_environment_t : processor_environment_t {
  void SetUp() override {
    processor_environment_t::SetUp();
    test_processor_t first;
    if (g_first_instance == 99) {  // the process's first construction (not a --gtest_repeat round)
      g_first_instance = first.instance();
      EXPECT_TRUE(fs::exists(today_log(0))) << today_log(0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_env = new first_instance_environment_t;
  ::testing::AddGlobalTestEnvironment(g_env);
  return RUN_ALL_TESTS();
}
