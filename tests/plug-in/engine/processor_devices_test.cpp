// The processor with real external devices: a tarnel-feeder child serving loopback devices from a
// devices file in the temporary settings folder, blocks paced in real time.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "shared/threading_utils.h"
#include "plug-in/feeder_client/adc.deliver_change.h"
#include "plug-in/feeder_client/adc.pipe.h"
#include "plug-in/feeder_client/adc.subprocess.h"
#include "plug-in/engine/state_chunk.h"
#include "tests/log_capture.h"
#include "tests/plug-in/engine/paced_run.h"
#include "tests/processor_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct device_test_processor_t : test_processor_t {
  // Every device of the manager on which one of this processor's sinks is registered: the path's
  // current device, started. Empty when that holds.
  std::vector<std::string> sinks_on_wrong_devices() {
    std::vector<std::string> wrong;
    std::lock_guard config(m_config_mutex);
    for (auto const& d : adm_enum(m_adm, true)) {
      std::lock_guard lock(d->callbacks_mutex);
      for (bool input : {true, false}) {
        audio_callback_it* sink = input ? static_cast<audio_callback_it*>(&m_input_sink) : &m_output_sink;
        if (std::find(d->callbacks.begin(), d->callbacks.end(), sink) == d->callbacks.end()) continue;
        device_parameters_t const& p = input ? m_input_params : m_output_params;
        if ((input ? m_input_device : m_output_device).get() != d || !d->started || !p.started)
          wrong.push_back(d->dev_id + (input ? " input" : " output"));
      }
    }
    return wrong;
  }
  device_parameters_t& input_params() { return m_input_params; }
  device_parameters_t& output_params() { return m_output_params; }
  int change_count() const { return m_device_change_count.load(); }
  std::shared_ptr<adm_cx_t> manager() const { return m_adm; }
  std::shared_ptr<ad_cx_t> input_device() const { return m_input_device.get(); }
  device_buffer2_side_t input_device_side() {
    std::shared_lock lock(m_input_params.buffer.m_lock);
    return m_input_params.buffer.m_source_param;
  }
  device_buffer2_side_t output_device_side() {
    std::shared_lock lock(m_output_params.buffer.m_lock);
    return m_output_params.buffer.m_sink_param;
  }
};

void write_devices_file(json const& devices) {
  const fs::path folder = fs::path(std::getenv("HOME")) / ".config" / "com.veltrona.tarnel";
  fs::create_directories(folder);
  const fs::path file = folder / "feeder_devices.json";
  // Written aside and renamed, so that the feeder's watch never reads half a file.
  std::ofstream(fs::path(file).concat(".new")) << json{{"devices", devices}}.dump();
  fs::rename(fs::path(file).concat(".new"), file);
}

// A stereo loopback whose latencies add up to its delay.
json loop_device(char const* name, int delay, double rate = 48000.0, int inputs = 2, int outputs = 2, int buffer = 256) {
  return {{"name", name},           {"inputs", inputs}, {"outputs", outputs}, {"sample_rate", rate},
          {"buffer_size", buffer},  {"delay", delay},   {"input_latency", delay / 2},
          {"output_latency", delay - delay / 2}};
}

// The feeder's devices for the next processor: one loopback "Loop" and a 4x4 "Other".
void write_devices(int delay, double rate = 48000.0, int inputs = 2, int outputs = 2, int buffer = 256) {
  json other = {{"name", "Other"}, {"inputs", 4}, {"outputs", 4}, {"sample_rate", 44100.0}, {"buffer_size", 512}};
  write_devices_file({loop_device("Loop", delay, rate, inputs, outputs, buffer), other});
}

// The lag at which `out` best matches `in`, searched in [0, max_lag).
int best_lag(std::vector<float> const& in, std::vector<float> const& out, int max_lag) {
  int best = -1;
  double best_score = 0.0;
  for (int lag = 0; lag < max_lag; ++lag) {
    double score = 0.0;
    for (size_t i = 0; i + static_cast<size_t>(lag) < out.size(); ++i) score += in[i] * out[i + static_cast<size_t>(lag)];
    if (score > best_score) best_score = score, best = lag;
  }
  return best;
}

// The processor prepared at 48 kHz for blocks of 256, both paths on the loopback "Loop", as a
// host that plays.
void play_through_the_loop(device_test_processor_t& p, fake_play_head_t& head) {
  head.playing = true;
  p.setPlayHead(&head);
  // As a host does before it prepares: the road converts against this rate.
  p.setRateAndBufferSizeDetails(48000.0, 256);
  p.prepareToPlay(48000.0, 256);
  p.set_ext_device(source_ext_input, {"Loop", "Stereo", "Input 1-2"});
  p.set_ext_device(source_ext_output, {"Loop", "Stereo", "Output 1-2"});
}

// Band-limited clicks every 9600 frames on channel 0 of a cleared block that starts at frame
// `at`: a resampled click keeps its peak.
void write_clicks(juce::AudioBuffer<float>& b, int64_t at) {
  b.clear();
  for (int i = 0; i < b.getNumSamples(); ++i) {
    const int64_t t = (at + i) % 9600 - 100;
    if (t >= -8 && t <= 8) b.setSample(0, i, 0.5f * static_cast<float>(std::cos(t * M_PI / 16.0)));
  }
}

std::vector<int> feeder_children() {
  std::vector<int> pids;
  for (auto const& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream f(task.path() / "children");
    for (int pid; f >> pid;) pids.push_back(pid);
  }
  return pids;
}

}  // namespace

// The MIDI variant adds its three members between "local_path_thru" and "output_delay".
TEST(state_chunk, golden_bytes_of_a_new_instance) {
  device_test_processor_t p;
  std::string expected =
      R"({"daw_input_mute":false,"ext_input_api_name":"","ext_input_dev_buff_size":0,"ext_input_dev_ch_type":"Mono",)"
      R"("ext_input_dev_channels":"Channel 1","ext_input_dev_name":"None","ext_output_api_name":"",)"
      R"("ext_output_dev_buff_size":0,"ext_output_dev_ch_type":"Mono","ext_output_dev_channels":"Channel 1",)"
      R"("ext_output_dev_name":"None","external_input_mute":false,"external_output_mute":false,"input_delay":0,)"
      R"("local_path_thru":false,)";
#if TARNEL_MIDI_VARIANT
  expected += R"("midi_clock":120.0,"midi_output_device":"None","midi_sync_to_host":false,)";
#endif
  expected += R"("output_delay":0,"user_latency":0,"user_latency_used":false})";
  juce::MemoryBlock block;
  p.getStateInformation(block);
  const size_t length = TARNEL_MIDI_VARIANT ? 555 : 482;
  ASSERT_EQ(block.getSize(), 8 + length);
  std::string framing(8, '\0');
  framing[0] = static_cast<char>(length & 0xFF);
  framing[1] = static_cast<char>(length >> 8);
  EXPECT_EQ(std::string(static_cast<char const*>(block.getData()), 8), framing);
  EXPECT_EQ(std::string(static_cast<char const*>(block.getData()) + 8, length), expected);
}

TEST(state_chunk, restore_table) {
  struct row_t {
    std::string text;
    uint64_t length;
    bool thru, in_mute;
    std::string in_name, in_type, in_channels;
    int user_latency, input_delay;
  } rows[] = {
      // Missing keys: channel types and selections fall back, the rest is kept.
      {R"({"local_path_thru":true})", 0, true, false, "None", "Mono", "Input 1", 7, 3},
      // A wrong type after the flags: nothing is assigned, the flags neither.
      {R"({"external_input_mute":true,"ext_input_dev_name":5,"user_latency":99})", 0, false, false, "None", "Stereo",
       "Input 1-2", 7, 3},
      // Out of range (nothing is applied), fractional truncation, a delay beyond its bound.
      {R"({"user_latency":4294967296})", 0, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      {R"({"user_latency":12.9,"input_delay":5})", 0, false, false, "None", "Mono", "Input 1", 12, 5},
      {R"({"input_delay":1048577,"local_path_thru":true})", 0, true, false, "None", "Mono", "Input 1", 7, 999999},
      // The user latency within 32 bits is clamped into the editor's six digits.
      {R"({"user_latency":2147483647,"user_latency_used":true})", 0, false, false, "None", "Mono", "Input 1", 999999, 3},
      {R"({"user_latency":-2147483648})", 0, false, false, "None", "Mono", "Input 1", 0, 3},
      {R"({"user_latency":"5"})", 0, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      // The length limit, a length beyond the bytes present, a cut text, not an object.
      {R"({"local_path_thru":true})", 0x80000001ull, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      {R"({"local_path_thru":true})", 0x80000000ull, true, false, "None", "Mono", "Input 1", 7, 3},
      {R"({"local_path_thru":tr)", 0, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      {R"([true])", 0, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      // A selection whose numbers are not plain channel numbers refuses the chunk.
      {R"({"ext_input_dev_channels":"Input x","user_latency":1})", 0, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      {R"({"ext_input_dev_channels":"Input 2147483647"})", 0, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      {R"({"ext_input_dev_channels":"Input 1--2147483648"})", 0, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      {R"({"ext_input_dev_channels":"Input 257"})", 0, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      {R"({"ext_input_dev_channels":"Input 0x2"})", 0, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      {R"({"ext_input_dev_channels":"Input 1- 2"})", 0, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      {R"({"ext_input_dev_channels":"Input 1-2 "})", 0, false, false, "None", "Stereo", "Input 1-2", 7, 3},
      {R"({"ext_input_dev_channels":"Input 255-256"})", 0, false, false, "None", "Mono", "Input 255-256", 7, 3},
      // Invalid UTF-8 in a name is replaced.
      {"{\"ext_input_dev_name\":\"Dev\xFF\"}", 0, false, false, "Dev\xEF\xBF\xBD", "Mono", "Input 1", 7, 3},
  };
  for (auto const& r : rows) {
    device_test_processor_t p;
    p.input_params().dev_ch_type = "Stereo";
    p.input_params().dev_channels = "Input 1-2";
    p.user_latency = 7;
    p.input_delay = 3;
    restore(p, r.text, r.length == 0 ? r.text.size() : r.length);
    EXPECT_EQ(p.local_path_thru.load(), r.thru) << r.text;
    EXPECT_EQ(p.external_input_mute.load(), r.in_mute) << r.text;
    EXPECT_EQ(p.input_params().dev_name, r.in_name) << r.text;
    EXPECT_EQ(p.input_params().dev_ch_type, r.in_type) << r.text;
    EXPECT_EQ(p.input_params().dev_channels, r.in_channels) << r.text;
    EXPECT_EQ(p.user_latency.load(), r.user_latency) << r.text;
    EXPECT_EQ(p.input_delay.load(), r.input_delay) << r.text;
    EXPECT_EQ(p.change_count(), 0) << r.text;
  }
  // Delays outside the editor's [0, 999999] are clamped, one line each, and the restore goes on with
  // the other keys.
  struct delay_row_t {
    std::string text;
    int input_delay, output_delay;
    bool thru;
    size_t lines;
  } delay_rows[] = {
      {R"({"input_delay":-5,"output_delay":64,"user_latency_used":true})", 0, 64, false, 1},
      {R"({"input_delay":2097152,"output_delay":-1e12})", 999999, 0, false, 2},
      {R"({"input_delay":999999,"output_delay":0})", 999999, 0, false, 0},
      {R"({"input_delay":1000000,"output_delay":1,"user_latency":1000000})", 999999, 1, false, 2},
  };
  for (auto const& r : delay_rows) {
    device_test_processor_t p;
    p.input_delay = 3;
    p.output_delay = 4;
    log_capture_t log;
    restore(p, r.text, r.text.size());
    EXPECT_EQ(p.input_delay.load(), r.input_delay) << r.text;
    EXPECT_EQ(p.output_delay.load(), r.output_delay) << r.text;
    EXPECT_EQ(p.user_latency_used.load(), r.text.find("user_latency_used") != std::string::npos) << r.text;
    const std::string text = log.text();
    size_t lines = 0;
    for (size_t at = text.find("is outside [0, 999999]"); at != std::string::npos; at = text.find("is outside", at + 1)) ++lines;
    EXPECT_EQ(lines, r.lines) << r.text;
  }
  // A value out of range or of the wrong type behind keys that would change every field refuses the
  // whole chunk: the state afterwards is the state before, byte for byte.
  const std::string changes_all =
      R"({"daw_input_mute":true,"external_input_mute":true,"external_output_mute":true,"local_path_thru":true,)"
      R"("ext_input_dev_name":"Dev","ext_input_api_name":"A","ext_input_dev_ch_type":"Stereo",)"
      R"("ext_input_dev_channels":"Input 3-4","ext_input_dev_buff_size":64,"ext_output_dev_name":"Dev",)"
      R"("ext_output_api_name":"B","ext_output_dev_ch_type":"Stereo","ext_output_dev_channels":"Output 1-2",)"
      R"("ext_output_dev_buff_size":128,"user_latency_used":true,"user_latency":11,"input_delay":5,"output_delay":6,)";
  for (char const* late : {
           R"("ext_input_dev_buff_size":4294967296})", R"("ext_output_dev_buff_size":-2147483649})",
           R"("ext_input_dev_channels":"Input x"})", R"("ext_output_dev_channels":"Output 2-"})",
           R"("ext_input_dev_name":7})", R"("ext_output_dev_ch_type":null})", R"("user_latency":1e10})",
           R"("user_latency_used":2})", R"("input_delay":"far"})", R"("output_delay":[1]})",
           R"("local_path_thru":"yes"})",
       }) {
    device_test_processor_t p;
    p.input_params().dev_ch_type = "Stereo";
    p.input_params().dev_channels = "Input 1-2";
    p.user_latency = 7;
    p.input_delay = 3;
    const std::string before = state_text(p);
    restore(p, changes_all + late);
    EXPECT_EQ(state_text(p), before) << late;
    EXPECT_EQ(p.change_count(), 0) << late;
  }
  // A chunk shorter than its length field.
  device_test_processor_t p;
  p.setStateInformation("\x01\x02", 2);
  p.setStateInformation(nullptr, 0);
  EXPECT_FALSE(p.local_path_thru.load());
}

// A host's chunk is text from outside: nesting is bounded while it is parsed (never by recursion,
// which a deep chunk would overflow), and a chunk nested too deeply restores nothing.
TEST(state_chunk, deep_nesting_is_refused_while_parsing) {
  auto chunk_of_depth = [](size_t depth) {  // the object is the first level
    return R"({"local_path_thru":true,"x":)" + std::string(depth - 1, '[') + "1" + std::string(depth - 1, ']') + "}";
  };
  const struct {
    size_t depth;
    bool restored;
  } rows[] = {{2, true}, {64, true}, {65, false}, {100000, false}, {1000000, false}};
  for (auto const& r : rows) {
    device_test_processor_t p;
    restore(p, chunk_of_depth(r.depth));
    EXPECT_EQ(p.local_path_thru.load(), r.restored) << r.depth;
  }
}

TEST(state_chunk, round_trip) {
  device_test_processor_t a;
  a.daw_input_mute = true;
  a.user_latency = 321;
  a.user_latency_used = true;
  a.output_delay = 64;
  a.input_params().dev_buff_size = 128;
  const std::string text = state_text(a);
  device_test_processor_t b;
  restore(b, text);
  EXPECT_EQ(state_text(b), text);
  // Choosing the device again empties the API name.
  restore(b, R"({"ext_output_api_name":"Core Audio"})");
  EXPECT_EQ(b.output_params().api_name, "");
#if !TARNEL_MIDI_VARIANT
  // A chunk of the MIDI variant: its MIDI members are not read, whatever they hold.
  restore(b, R"({"midi_clock":"x","midi_output_device":7,"midi_sync_to_host":true,"user_latency":5})");
  EXPECT_EQ(b.user_latency.load(), 5);
  EXPECT_EQ(state_text(b).find("midi"), std::string::npos);
#endif
}

class devices_test : public ::testing::Test {
 protected:
  // Both paths on the stereo loopback "Loop", 256-frame host blocks at 48 kHz.
  static void open_loop(device_test_processor_t& p, fake_play_head_t& head) {
    p.setPlayHead(&head);
    p.prepareToPlay(48000.0, 256);
    p.set_ext_device(source_ext_input, {"Loop", "Stereo", "Input 1-2"});
    p.set_ext_device(source_ext_output, {"Loop", "Stereo", "Output 1-2"});
  }
  void SetUp() override {
    adm_subprocess_set_feeder_path_for_tests(TARNEL_FEEDER_PATH);
    machine_stall_t::reset();
  }
  void TearDown() override { adm_subprocess_set_feeder_path_for_tests(""); }
};

TEST_F(devices_test, loopback_delay_is_the_reported_latency_and_the_measurement) {
  for (int delay : {256, 700}) {
    write_devices(delay);
    device_test_processor_t p;
    fake_play_head_t head;
    head.playing = true;
    p.setPlayHead(&head);
    p.prepareToPlay(48000.0, 256);
    p.set_ext_device(source_ext_input, {"Loop", "Stereo", "Input 1-2"});
    p.set_ext_device(source_ext_output, {"Loop", "Stereo", "Output 1-2"});
    ASSERT_EQ(p.get_cur_audio_device_name(true), "Loop");
    ASSERT_EQ(p.get_ext_device_channels_num(source_ext_input, false), 2);
    ASSERT_EQ(p.get_ext_device_sample_rate(source_ext_output), 48000.0);
    EXPECT_EQ(p.get_ext_device_buffer_size(source_ext_input), 256);

    // A click every 4800 frames on channel 0; channel 1 silent. Room for the whole run: the
    // callbacks run on the paced thread, where growing took 8 ms of CPU at block 128.
    std::vector<float> in, out;
    in.reserve(400 * 256), out.reserve(400 * 256);
    run_paced(
        p, 400, 256, 48000.0,
        [&](juce::AudioBuffer<float>& b, int n) {
          b.clear();
          for (int i = 0; i < 256; ++i) {
            const int64_t t = static_cast<int64_t>(n) * 256 + i;
            if (t % 4800 == 100) b.setSample(0, i, 0.5f);
          }
          in.insert(in.end(), b.getReadPointer(0), b.getReadPointer(0) + 256);
        },
        [&](juce::AudioBuffer<float>& b, int) { out.insert(out.end(), b.getReadPointer(0), b.getReadPointer(0) + 256); });
    // Skip the start, where the FIFOs fill.
    std::vector<float> in_tail(in.begin() + 48000, in.end()), out_tail(out.begin() + 48000, out.end());
    const int lag = best_lag(in_tail, out_tail, 4800);
    SKIP_IF_STALLED_UNLESS(lag == p.reported_latency());
    EXPECT_EQ(lag, p.reported_latency()) << "delay " << delay;
    std::printf("loopback delay %d: true delay %d, reported %d\n", delay, lag, p.reported_latency());

    p.arm_measurement();
    run_paced(p, 600, 256, 48000.0, [](juce::AudioBuffer<float>& b, int) { b.clear(); },
              [](juce::AudioBuffer<float>&, int) {});
    SKIP_IF_STALLED_UNLESS(!p.measurement_armed() && p.measurement_result() == lag);
    EXPECT_FALSE(p.measurement_armed());
    EXPECT_EQ(p.measurement_result(), lag) << "delay " << delay;
    std::printf("loopback delay %d: measured %d\n", delay, p.measurement_result());
    // After the measurement the loop is back at the reported delay.
    in.clear();
    out.clear();
    run_paced(
        p, 200, 256, 48000.0,
        [&](juce::AudioBuffer<float>& b, int n) {
          b.clear();
          for (int i = 0; i < 256; ++i) {
            if ((static_cast<int64_t>(n) * 256 + i) % 4800 == 100) b.setSample(0, i, 0.5f);
          }
          in.insert(in.end(), b.getReadPointer(0), b.getReadPointer(0) + 256);
        },
        [&](juce::AudioBuffer<float>& b, int) { out.insert(out.end(), b.getReadPointer(0), b.getReadPointer(0) + 256); });
    const int after = best_lag(std::vector<float>(in.begin() + 9600, in.end()), std::vector<float>(out.begin() + 9600, out.end()), 4800);
    SKIP_IF_STALLED_UNLESS(after == p.reported_latency());
    EXPECT_EQ(after, p.reported_latency());
    p.setPlayHead(nullptr);
  }
}

// What the device returns enters the host's mix finite: the loopback returns the NaN and infinity
// sent to it, they leave the processor as 0, and the switch away from the device logs their count
// in one line.
TEST_F(devices_test, non_finite_samples_from_the_device_reach_the_host_as_zero) {
  write_devices(256);
  device_test_processor_t p;
  log_capture_t log;  // after the processor, which sets up the logger
  fake_play_head_t head;
  head.playing = true;
  open_loop(p, head);
  float const odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  size_t non_finite = 0, nonzero = 0;
  run_paced(
      p, 200, 256, 48000.0,
      [&](juce::AudioBuffer<float>& b, int n) {
        b.clear();
        for (int i = 0; i < 256; i += 16) b.setSample(i % 32 == 0 ? 0 : 1, i, odd[(n + i) % 3]);
        b.setSample(0, 8, 0.5f);
      },
      [&](juce::AudioBuffer<float>& b, int) {
        for (int c = 0; c < 2; ++c)
          for (int i = 0; i < 256; ++i) {
            non_finite += std::isfinite(b.getSample(c, i)) ? 0 : 1;
            nonzero += b.getSample(c, i) != 0.0f ? 1 : 0;
          }
      });
  EXPECT_EQ(non_finite, 0u);
  // The finite samples came back: a loop that the machine stalled loses some of its 200 blocks.
  SKIP_IF_STALLED_UNLESS(nonzero > 100u);
  EXPECT_GT(nonzero, 100u);
  EXPECT_EQ(log.count("non-finite samples replaced by 0"), 0);
  p.set_ext_device(source_ext_input, {"None"});
  EXPECT_EQ(log.count("plugin_processor_t, external input Loop: "), 1);
  EXPECT_EQ(log.count("non-finite samples replaced by 0"), 1);
  p.setPlayHead(nullptr);
}

// With the device at another rate than the host, the report and the measurement still find the
// returned signal's delay: the report adds the resamplers' delay.
TEST_F(devices_test, resampled_loop_report_and_measurement_are_the_true_delay) {
  for (double device_rate : {44100.0, 96000.0}) {
    write_devices(300, device_rate);
    device_test_processor_t p;
    fake_play_head_t head;
    play_through_the_loop(p, head);
    ASSERT_EQ(p.get_ext_device_sample_rate(source_ext_input), device_rate);
    std::vector<float> in, out;
    in.reserve(400 * 256), out.reserve(400 * 256);
    run_paced(
        p, 400, 256, 48000.0,
        [&](juce::AudioBuffer<float>& b, int n) {
          write_clicks(b, static_cast<int64_t>(n) * 256);
          in.insert(in.end(), b.getReadPointer(0), b.getReadPointer(0) + 256);
        },
        [&](juce::AudioBuffer<float>& b, int) { out.insert(out.end(), b.getReadPointer(0), b.getReadPointer(0) + 256); });
    std::vector<float> in_tail(in.begin() + 28800, in.end()), out_tail(out.begin() + 28800, out.end());
    const int lag = best_lag(in_tail, out_tail, 9600);
    SKIP_IF_STALLED_UNLESS(std::abs(p.reported_latency() - lag) <= 2);
    EXPECT_NEAR(p.reported_latency(), lag, 2) << "device " << device_rate;
    p.arm_measurement();
    run_paced(p, 330, 256, 48000.0, [](juce::AudioBuffer<float>& b, int) { b.clear(); },
              [](juce::AudioBuffer<float>&, int) {});
    SKIP_IF_STALLED_UNLESS(!p.measurement_armed() && std::abs(p.measurement_result() - lag) <= 2);
    EXPECT_FALSE(p.measurement_armed());
    EXPECT_NEAR(p.measurement_result(), lag, 2) << "device " << device_rate;
    std::printf("device %.0f Hz: true delay %d, reported %d, measured %d\n", device_rate, lag, p.reported_latency(),
                p.measurement_result());
    p.setPlayHead(nullptr);
  }
}

// A host that splits its blocks (prepared for 256, then blocks of 256, 200, 131, 64, ...) through a
// resampled loop: every click comes back, at one delay all along. Made again at every change of
// length, the converters kept the path silent; planned by this block's length times the blocks,
// the device frames drifted and the delay with them.
TEST_F(devices_test, a_resampled_loop_keeps_its_delay_under_blocks_of_varying_length) {
  for (double device_rate : {44100.0, 96000.0}) {
    SCOPED_TRACE(device_rate);
    // A device buffer of about 5 ms at either rate, as the rate table's: at 96 kHz one of 256
    // frames (2.7 ms) lost a block to a 3.4 ms wait of the feeder's stream thread.
    write_devices(300, device_rate, 2, 2, device_rate >= 96000.0 ? 512 : 256);
    device_test_processor_t p;
    fake_play_head_t head;
    play_through_the_loop(p, head);
    constexpr int pattern[] = {256, 200, 256, 131, 256, 256, 64, 192};
    constexpr int blocks = 760;
    std::vector<float> in, out;
    in.reserve(blocks * 256), out.reserve(blocks * 256);
    int64_t at = 0;
    run_paced_blocks(
        p, blocks, 256, 48000.0, [&](int b) { return pattern[b % 8]; },
        [&](juce::AudioBuffer<float>& b, int) {
          write_clicks(b, at);
          at += b.getNumSamples();
          in.insert(in.end(), b.getReadPointer(0), b.getReadPointer(0) + b.getNumSamples());
        },
        [&](juce::AudioBuffer<float>& b, int) {
          out.insert(out.end(), b.getReadPointer(0), b.getReadPointer(0) + b.getNumSamples());
        });
    // From the second second on (past the start and the resamplers' priming), in two halves.
    const size_t from = 48000, mid = from + (in.size() - from) / 2;
    // The clicks sent in [a, b), found in what came back from a on.
    auto lag_of = [&](size_t a, size_t b) {
      std::vector<float> sent_part(in.begin() + static_cast<std::ptrdiff_t>(a), in.end());
      std::fill(sent_part.begin() + static_cast<std::ptrdiff_t>(b - a), sent_part.end(), 0.0f);
      return best_lag(sent_part, std::vector<float>(out.begin() + static_cast<std::ptrdiff_t>(a), out.end()), 9600);
    };
    const int early = lag_of(from, mid), late = lag_of(mid, in.size() - 9600);
    int sent = 0, returned = 0;
    for (size_t c = from + 100; c + static_cast<size_t>(std::max(early, 0)) + 16 < out.size(); c += 9600) {
      ++sent;
      float peak = 0.0f;
      for (int d = -16; d <= 16; ++d) peak = std::max(peak, std::abs(out[c + static_cast<size_t>(early + d)]));
      if (peak > 0.3f) ++returned;
    }
    std::printf("device %.0f Hz, varying blocks: delay %d then %d, reported %d, clicks returned %d of %d\n",
                device_rate, early, late, p.reported_latency(), returned, sent);
    SKIP_IF_STALLED_UNLESS(early > 0 && early == late && returned == sent);
    EXPECT_GT(early, 0);
    EXPECT_EQ(early, late);
    EXPECT_GE(sent, 5);
    EXPECT_EQ(returned, sent);
    p.setPlayHead(nullptr);
  }
}

// The true delay of the loop over `blocks` paced blocks of `frames`: band-limited clicks every
// 9600 frames on channel 0, the first `skip` blocks left out.
int paced_lag(plugin_processor_t& p, int blocks, int skip, int frames = 256, double host_rate = 48000.0) {
  std::vector<float> in, out;
  in.reserve(static_cast<size_t>(blocks * frames)), out.reserve(static_cast<size_t>(blocks * frames));
  run_paced(
      p, blocks, frames, host_rate,
      [&](juce::AudioBuffer<float>& b, int n) {
        write_clicks(b, static_cast<int64_t>(n) * frames);
        in.insert(in.end(), b.getReadPointer(0), b.getReadPointer(0) + frames);
      },
      [&](juce::AudioBuffer<float>& b, int) { out.insert(out.end(), b.getReadPointer(0), b.getReadPointer(0) + frames); });
  const size_t from = static_cast<size_t>(skip) * static_cast<size_t>(frames);
  return best_lag(std::vector<float>(in.begin() + from, in.end()), std::vector<float>(out.begin() + from, out.end()), 9600);
}

// The devices file changes the loop's buffer size and latencies while it runs under large host
// blocks (the FIFOs' pre-fills stay): within a second the returned signal is at the report again,
// which follows the new latencies.
TEST_F(devices_test, a_device_change_mid_run_keeps_the_report_at_the_true_delay) {
  for (int host_block : {1024, 256}) {
    write_devices(256);
    device_test_processor_t p;
    fake_play_head_t head;
    head.playing = true;
    p.setPlayHead(&head);
    p.prepareToPlay(48000.0, host_block);
    p.set_ext_device(source_ext_input, {"Loop", "Stereo", "Input 1-2"});
    p.set_ext_device(source_ext_output, {"Loop", "Stereo", "Output 1-2"});
    const int before = p.reported_latency();
    const int second = 48000 / host_block;
    const int first = paced_lag(p, second, second / 2, host_block);
    SKIP_IF_STALLED_UNLESS(first == before);
    EXPECT_EQ(first, before);
    for (int buffer : {512, 1024, 128, 256}) {
      write_devices(buffer, 48000.0, 2, 2, buffer);
      // The change arrives within the feeder's poll.
      for (int i = 0; i < 100 && p.input_device_side().buffer_size != 2 * buffer; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_EQ(p.input_device_side().buffer_size, 2 * buffer);
      // The second after the change, its last half measured.
      const int lag = paced_lag(p, second, second / 2, host_block);
      SKIP_IF_STALLED_UNLESS(std::abs(lag - p.reported_latency()) <= 2);
      EXPECT_NEAR(lag, p.reported_latency(), 2) << "host block " << host_block << ", device buffer " << buffer;
      std::printf("host block %d, device buffer %d, delay %d: report %d, true delay %d\n", host_block, buffer, buffer,
                  p.reported_latency(), lag);
    }
    EXPECT_EQ(p.reported_latency(), before);
    p.setPlayHead(nullptr);
  }
  // The device's rate changes under a running loop: the report takes in the resamplers.
  write_devices(256);
  device_test_processor_t p;
  fake_play_head_t head;
  play_through_the_loop(p, head);
  const int at_start = paced_lag(p, 188, 94);
  SKIP_IF_STALLED_UNLESS(at_start == p.reported_latency());
  EXPECT_EQ(at_start, p.reported_latency());
  write_devices(256, 96000.0);
  for (int i = 0; i < 100 && p.get_ext_device_sample_rate(source_ext_input) != 96000.0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(p.get_ext_device_sample_rate(source_ext_input), 96000.0);
  const int lag = paced_lag(p, 188, 94);
  SKIP_IF_STALLED_UNLESS(std::abs(lag - p.reported_latency()) <= 2);
  EXPECT_NEAR(lag, p.reported_latency(), 2);
  std::printf("device rate 96000 under a 48000 host: report %d, true delay %d\n", p.reported_latency(), lag);
  p.setPlayHead(nullptr);
}

// The device changes its own buffer size, or its rate and buffer size together, while the loop
// runs (a user in the device's own panel), or the plug-in changes the device's buffer size: the
// report follows to the returned signal's delay, exactly at equal rates, within the converters'
// rounding when host and device rates differ. The new buffer of 512 outgrows the loop's delay of
// 300, which the device's latencies then take in.
TEST_F(devices_test, the_report_follows_a_buffer_or_rate_change_of_a_running_device) {
  const struct {
    double host_rate, rate_before;
    int buffer_before;
    double rate_after;
    int buffer_after;
    bool by_plugin;
  } rows[] = {
      {48000.0, 48000.0, 256, 48000.0, 512, false}, {48000.0, 44100.0, 256, 44100.0, 512, false},
      {96000.0, 44100.0, 256, 96000.0, 512, false}, {48000.0, 44100.0, 256, 96000.0, 512, false},
      {48000.0, 48000.0, 256, 48000.0, 512, true},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(testing::Message() << "host " << r.host_rate << ", device " << r.rate_before << "/" << r.buffer_before
                                    << " to " << r.rate_after << "/" << r.buffer_after << (r.by_plugin ? " by the plug-in" : ""));
    auto tolerance = [&](double device_rate) { return device_rate == r.host_rate ? 0 : 2; };
    auto write_loop = [](double rate, int buffer) {
      json loop = loop_device("Loop", 300, rate, 2, 2, buffer);
      loop["buffer_sizes"] = {256, 512};
      write_devices_file(json::array({loop}));
    };
    write_loop(r.rate_before, r.buffer_before);
    device_test_processor_t p;
    fake_play_head_t head;
    head.playing = true;
    p.setPlayHead(&head);
    p.setRateAndBufferSizeDetails(r.host_rate, 256);
    p.prepareToPlay(r.host_rate, 256);
    p.set_ext_device(source_ext_input, {"Loop", "Stereo", "Input 1-2"});
    p.set_ext_device(source_ext_output, {"Loop", "Stereo", "Output 1-2"});
    // Three quarters of a second on each side of the change, the first quarter left out.
    const int quarter = static_cast<int>(r.host_rate) / 1024;
    const int before = paced_lag(p, 3 * quarter, quarter, 256, r.host_rate);
    // What the host was told, not what the processor would compute now.
    const int reported_before = p.getLatencySamples();
    SKIP_IF_STALLED_UNLESS(std::abs(before - reported_before) <= tolerance(r.rate_before));
    EXPECT_NEAR(before, reported_before, tolerance(r.rate_before)) << "before the change";
    if (r.by_plugin) {
      p.set_ext_device_buffer_size(source_ext_input, r.buffer_after);
    } else {
      write_loop(r.rate_after, r.buffer_after);
    }
    // The change arrives within the feeder's poll, or after the device's restart.
    for (int i = 0; i < 100 && (p.input_device_side().buffer_size != 2 * r.buffer_after ||
                                p.output_device_side().buffer_size != r.buffer_after);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(p.input_device_side().buffer_size, 2 * r.buffer_after);
    ASSERT_EQ(p.output_device_side().buffer_size, r.buffer_after);
    ASSERT_EQ(p.get_ext_device_sample_rate(source_ext_input), r.rate_after);
    ASSERT_EQ(p.get_ext_device_sample_rate(source_ext_output), r.rate_after);
    const int after = paced_lag(p, 3 * quarter, quarter, 256, r.host_rate);
    std::printf("host %.0f, device %.0f/%d to %.0f/%d%s: true delay %d then %d, reported %d then %d\n", r.host_rate,
                r.rate_before, r.buffer_before, r.rate_after, r.buffer_after, r.by_plugin ? " by the plug-in" : "",
                before, after, reported_before, p.getLatencySamples());
    SKIP_IF_STALLED_UNLESS(std::abs(after - p.getLatencySamples()) <= tolerance(r.rate_after));
    EXPECT_NEAR(after, p.getLatencySamples(), tolerance(r.rate_after)) << "after the change";
    EXPECT_NE(p.getLatencySamples(), reported_before);
    p.setPlayHead(nullptr);
  }
}

// The input's device leaves the devices file while the output plays on another device: the input
// path reads as gone and falls silent, and the output's FIFO is never re-primed for it.
TEST_F(devices_test, a_vanished_input_device_leaves_the_output_alone) {
  json out_device = loop_device("Out", 256);
  write_devices_file({loop_device("Loop", 256), out_device});
  device_test_processor_t p;
  fake_play_head_t head;
  head.playing = true;
  p.setPlayHead(&head);
  p.prepareToPlay(48000.0, 256);
  p.set_ext_device(source_ext_input, {"Loop", "Stereo", "Input 1-2"});
  p.set_ext_device(source_ext_output, {"Out", "Stereo", "Output 1-2"});
  ASSERT_EQ(p.get_cur_audio_device_name(false), "Out");
  // The road runs on without a pause while the file changes: 100 blocks before, 300 after.
  std::atomic<uint32_t> output_reprimes{0};
  std::atomic<bool> changed{false};
  uint32_t read_at_250 = 0;
  float peak = 0.0f;
  std::thread change([&] {
    while (output_reprimes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    write_devices_file(json::array({out_device}));
    changed = true;
  });
  run_paced(
      p, 400, 256, 48000.0,
      [&](juce::AudioBuffer<float>& b, int n) {
        fill_host_input(b);
        // The first blocks' start-up re-primes are behind: count from here.
        if (n == 100) output_reprimes = p.output_params().buffer.reprime_count() + 1;
        if (n == 250) read_at_250 = p.output_params().buffer.read_counter();
      },
      [&](juce::AudioBuffer<float>& b, int n) {
        if (n >= 300) peak = std::max(peak, b.getMagnitude(0, 256));
      });
  change.join();
  SKIP_IF_STALLED_UNLESS(changed.load() && peak == 0.0f);
  ASSERT_TRUE(changed.load());
  EXPECT_EQ(p.get_ext_device_channels_num(source_ext_input, true), 0);
  EXPECT_EQ(p.get_ext_device_sample_rate(source_ext_input), 0.0);
  EXPECT_EQ(p.get_ext_device_name(source_ext_input, false)[0], "Loop");  // still chosen by name
  EXPECT_EQ(peak, 0.0f);  // the input path is silent
  // A re-prime of the output is one only a stall of the output device's road can excuse.
  if (p.output_params().buffer.reprime_count() + 1 != output_reprimes.load()) SKIP_IF_ROAD_STALLED();
  EXPECT_EQ(p.output_params().buffer.reprime_count() + 1, output_reprimes.load());
  // The output device took the host's audio all along: the last 150 blocks' worth.
  const uint32_t taken = p.output_params().buffer.read_counter() - read_at_250;
  EXPECT_NEAR(static_cast<double>(taken), 150.0 * 256.0, 4.0 * 256.0);
  p.setPlayHead(nullptr);
}

// A selection beyond the channels of the device a path keeps open would have the road copy
// channels that device does not have: from a chunk it refuses the whole chunk, from the editor the
// path keeps its selection. A device chosen anew falls back to its first channel instead.
TEST_F(devices_test, selections_beyond_the_open_device_are_refused) {
  write_devices(256);  // "Loop": 2 x 2, "Other": 4 x 4
  device_test_processor_t p;
  fake_play_head_t head;
  open_loop(p, head);
  ASSERT_EQ(p.get_cur_audio_device_num_channels(true), 2);
  p.user_latency = 7;
  const std::string before = state_text(p);
  for (char const* chunk : {
           R"({"ext_input_dev_name":"Loop","ext_input_dev_channels":"Input 3","user_latency":1})",
           R"({"ext_input_dev_name":"Loop","ext_input_dev_ch_type":"Stereo","ext_input_dev_channels":"Input 2-3"})",
           R"({"ext_output_dev_name":"Loop","ext_output_dev_channels":"Output 2147483647"})",
           R"({"ext_input_dev_name":"Loop","ext_input_dev_channels":"Input 1--2147483648"})",
       }) {
    restore(p, chunk);
    EXPECT_EQ(state_text(p), before) << chunk;
    EXPECT_EQ(p.change_count(), 0) << chunk;
  }
  p.set_ext_device(source_ext_input, {"Loop", "Mono", "Input 3"});
  EXPECT_EQ(p.get_ext_device_name(source_ext_input, false), (std::vector<std::string>{"Loop", "Stereo", "Input 1-2"}));
  EXPECT_EQ(state_text(p), before);

  // Within the open device's channels, and a device chosen anew with channels it has not.
  restore(p, R"({"ext_input_dev_name":"Loop","ext_input_dev_channels":"Input 2","ext_output_dev_name":"Other",)"
             R"("ext_output_dev_ch_type":"Stereo","ext_output_dev_channels":"Output 3-4"})");
  EXPECT_EQ(p.get_ext_device_name(source_ext_input, false), (std::vector<std::string>{"Loop", "Mono", "Input 2"}));
  EXPECT_EQ(p.get_ext_device_name(source_ext_output, false), (std::vector<std::string>{"Other", "Stereo", "Output 3-4"}));
  restore(p, R"({"ext_input_dev_name":"Loop","ext_input_dev_channels":"Input 2","ext_output_dev_name":"Loop",)"
             R"("ext_output_dev_ch_type":"Stereo","ext_output_dev_channels":"Output 3-4"})");
  EXPECT_EQ(p.get_ext_device_name(source_ext_output, false), (std::vector<std::string>{"Loop", "Mono", "Output 1"}));
  EXPECT_EQ(p.change_count(), 0);
}

// Restores of two chunks in turn while the road runs: names, types and selections change inside
// the road's suspension, and every restore leaves the suspension lifted.
TEST_F(devices_test, restores_while_blocks_run) {
  write_devices(256);
  device_test_processor_t p;
  fake_play_head_t head;
  head.playing = true;
  open_loop(p, head);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    juce::AudioBuffer<float> b(2, 256);
    juce::MidiBuffer midi;
    while (!stop) {
      fill_host_input(b);
      p.processBlock(b, midi);
      ++blocks;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::string const chunks[] = {
      R"({"ext_input_dev_name":"Loop","ext_input_dev_ch_type":"Stereo","ext_input_dev_channels":"Input 1-2",)"
      R"("ext_output_dev_name":"Loop","ext_output_dev_ch_type":"Mono","ext_output_dev_channels":"Output 2","input_delay":0})",
      R"({"ext_input_dev_name":"Loop","ext_input_dev_ch_type":"Mono","ext_input_dev_channels":"Input 2",)"
      R"("ext_output_dev_name":"Loop","ext_output_dev_ch_type":"Stereo","ext_output_dev_channels":"Output 1-2","input_delay":64})",
  };
  // 1000 restores, and on until 200 blocks have run beside them: how many fit in 1000 restores
  // depends on the machine (76 on two busy cores, where 1000 restores took 50 ms).
  for (int k = 0; k < 1000 || blocks.load() < 200; ++k) {
    // Every 100th restore switches a path's device as well.
    std::string chunk = chunks[k % 2];
    if (k % 100 == 49) chunk.replace(chunk.find("\"Loop\""), 6, "\"Other\"");
    restore(p, chunk);
    ASSERT_EQ(p.change_count(), 0) << k;
  }
  restore(p, chunks[1]);
  ASSERT_EQ(p.change_count(), 0);
  stop = true;
  audio.join();
  EXPECT_EQ(p.get_ext_device_name(source_ext_input, false), (std::vector<std::string>{"Loop", "Mono", "Input 2"}));
  EXPECT_EQ(p.get_ext_device_name(source_ext_output, false),
            (std::vector<std::string>{"Loop", "Stereo", "Output 1-2"}));
  EXPECT_EQ(p.input_delay.load(), 64);
  EXPECT_TRUE(p.sinks_on_wrong_devices().empty());
  p.setPlayHead(nullptr);
}

// The feeder reports device changes (rates, buffer sizes, channel counts from a rewritten devices
// file) while the message thread switches the paths' devices and blocks run: afterwards each sink
// is registered on its path's current, started device only.
TEST_F(devices_test, change_events_while_devices_switch) {
  write_devices(256);
  device_test_processor_t p;
  fake_play_head_t head;
  head.playing = true;
  open_loop(p, head);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    juce::AudioBuffer<float> b(2, 256);
    juce::MidiBuffer midi;
    while (!stop) {
      fill_host_input(b);
      p.processBlock(b, midi);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread files([&] {
    std::mt19937 gen(1313);
    while (!stop) {
      const double rate = gen() % 2 ? 48000.0 : 96000.0;
      const int buffer = gen() % 2 ? 256 : 512;
      write_devices(256, rate, 2 + static_cast<int>(gen() % 2), 2 + static_cast<int>(gen() % 2), buffer);
      std::this_thread::sleep_for(std::chrono::milliseconds(150 + gen() % 200));
    }
  });
  std::mt19937 gen(2727);
  char const* names[] = {"Loop", "Other", "None"};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    const bool input = gen() % 2 == 0;
    p.set_ext_device(input ? source_ext_input : source_ext_output,
                     {names[gen() % 3], "Stereo", input ? "Input 1-2" : "Output 1-2"});
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + gen() % 60));
  }
  stop = true;
  files.join();
  // The last change events arrive within the feeder's poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  audio.join();
  EXPECT_EQ(p.change_count(), 0);
  const auto wrong = p.sinks_on_wrong_devices();
  EXPECT_TRUE(wrong.empty()) << (wrong.empty() ? "" : wrong.front());
  p.setPlayHead(nullptr);
}

TEST_F(devices_test, switching_devices_while_blocks_run) {
  write_devices(256);
  device_test_processor_t p;
  fake_play_head_t head;
  p.setPlayHead(&head);
  p.prepareToPlay(48000.0, 128);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    juce::AudioBuffer<float> b(2, 128);
    juce::MidiBuffer midi;
    while (!stop) {
      fill_host_input(b);
      p.processBlock(b, midi);
      ++blocks;
      for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 128; ++i) EXPECT_TRUE(std::isfinite(b.getSample(c, i)));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(1300));
    }
  });
  char const* names[] = {"Loop", "None", "Other", "Loop", "Missing"};
  for (int k = 0; k < 15; ++k) {
    p.set_ext_device(source_ext_input, {names[k % 5], "Stereo", "Input 1-2"});
    p.set_ext_device(source_ext_output, {names[(k + 3) % 5], "Mono", "Output 2"});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  audio.join();
  EXPECT_GT(blocks.load(), 10);
  EXPECT_EQ(p.change_count(), 0);
  // The last choices: "Missing" keeps its name with the selection reset; "Other" has 4 outputs.
  EXPECT_EQ(p.get_ext_device_name(source_ext_input, true), (std::vector<std::string>{"Missing", "Mono", "Input 1"}));
  EXPECT_EQ(p.get_cur_audio_device_name(false), "Other");
  EXPECT_EQ(p.get_ext_device_name(source_ext_output, false), (std::vector<std::string>{"Other", "Mono", "Output 2"}));
  p.setPlayHead(nullptr);
}

// Records what a subscriber of the processor's manager hears: the size of the input list at each
// list change, from the delivery thread.
struct list_listener_t : audio_device_change_it {
  std::shared_ptr<adm_cx_t> adm;
  std::mutex mutex;
  std::vector<size_t> sizes;
  explicit list_listener_t(std::shared_ptr<adm_cx_t> m) : adm(std::move(m)) { adm_subscribe(adm, this); }
  ~list_listener_t() override { adm_unsubscribe(adm, this); }
  void audio_device_list_changed(std::shared_ptr<adm_cx_t> const& m) override {
    const size_t n = adm_enum(m, true).size();
    std::lock_guard lock(mutex);
    sizes.push_back(n);
  }
  void audio_device_changed(std::shared_ptr<adm_cx_t> const&, std::shared_ptr<ad_cx_t> const&, unsigned) override {}
  std::vector<size_t> heard() {
    std::lock_guard lock(mutex);
    return sizes;
  }
};

int wait_for_new_child(int old_pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const auto children = feeder_children();
    if (children.size() == 1 && children[0] != old_pid) return children[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// The feeder dies mid-run: the manager's listeners hear that the list is empty, then that a new
// feeder lists the devices again; both paths return to "Loop" by name within a second, with no
// call from the host, and the blocks lost are bounded by that second.
TEST_F(devices_test, a_killed_feeder_is_replaced_and_the_paths_come_back) {
  write_devices(256);
  device_test_processor_t p;
  fake_play_head_t head;
  open_loop(p, head);
  ASSERT_EQ(p.get_cur_audio_device_name(false), "Loop");
  list_listener_t listener(p.manager());
  const auto children = feeder_children();
  ASSERT_EQ(children.size(), 1u);
  float last_peak = 0.0f;
  auto peak_of = [&](juce::AudioBuffer<float>& b, int) { last_peak = b.getMagnitude(0, 256); };
  run_paced(p, 100, 256, 48000.0, [](juce::AudioBuffer<float>& b, int) { fill_host_input(b); }, peak_of);
  SKIP_IF_STALLED_UNLESS(last_peak > 0.4f);
  ASSERT_GT(last_peak, 0.4f);  // the loop returns the host input

  // 400 blocks (2.1 s) from the kill; a block is good when the looped host input came back.
  std::vector<char> good(400, 0);
  const int killed = children[0];
  run_paced(
      p, 400, 256, 48000.0,
      [&](juce::AudioBuffer<float>& b, int n) {
        fill_host_input(b);
        if (n == 0) ::kill(killed, SIGKILL);
      },
      [&](juce::AudioBuffer<float>& b, int n) { good[static_cast<size_t>(n)] = b.getMagnitude(0, 256) > 0.4f; });
  const int replacement = wait_for_new_child(killed, std::chrono::milliseconds(100));
  EXPECT_GT(replacement, 0) << "no new feeder";
  // The audio is back at the first of 50 good blocks in a row.
  int bad = 0, back_at = -1;
  for (int n = 0; n < 400; ++n) bad += !good[static_cast<size_t>(n)];
  for (int n = 0; n + 50 <= 400 && back_at < 0; ++n)
    if (std::all_of(good.begin() + n, good.begin() + n + 50, [](char g) { return g != 0; })) back_at = n;
  std::printf("feeder killed: %d bad blocks, the audio back at block %d after the kill\n", bad, back_at);
  SKIP_IF_STALLED_UNLESS(back_at >= 0 && back_at < 188 && bad <= 188);
  EXPECT_GE(back_at, 0);
  EXPECT_LT(back_at, 188) << "the audio came back later than a second after the kill";
  EXPECT_LE(bad, 188);
  const auto heard = listener.heard();
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard[heard.size() - 2], 0u);  // the dead feeder's devices are gone
  EXPECT_GT(heard.back(), 0u);             // the new feeder's are listed
  EXPECT_EQ(p.get_cur_audio_device_name(true), "Loop");
  EXPECT_EQ(p.get_ext_device_channels_num(source_ext_input, true), 2);
  EXPECT_TRUE(p.sinks_on_wrong_devices().empty());
  p.setPlayHead(nullptr);
}

// Feeders that die right after their start are replaced after pauses that grow (each logged),
// never in a loop; the last one serves the paths again. The first replacement is told from the
// paused ones by what was logged when it came, not by the clock; a pause is a lower bound, which
// a slow machine only lengthens.
TEST_F(devices_test, feeders_that_keep_dying_come_back_after_growing_pauses) {
  write_devices(256);
  device_test_processor_t p;
  log_capture_t log;  // after the processor, which sets up the logger
  fake_play_head_t head;
  open_loop(p, head);
  auto children = feeder_children();
  ASSERT_EQ(children.size(), 1u);
  int pid = children[0];
  std::vector<double> gaps_ms;
  std::vector<int> pauses_logged;
  for (int k = 0; k < 3; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const int next = wait_for_new_child(pid, std::chrono::milliseconds(4000));
    ASSERT_GT(next, 0) << "kill " << k;
    gaps_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    pauses_logged.push_back(log.count("feeders in a row ended within 10 s of their start"));
    pid = next;
  }
  std::printf("replacement after each kill: %.0f, %.0f, %.0f ms\n", gaps_ms[0], gaps_ms[1], gaps_ms[2]);
  EXPECT_EQ(pauses_logged, (std::vector<int>{0, 1, 2}));  // the first comes without a pause
  EXPECT_TRUE(log.contains("the next starts in 500 ms"));
  EXPECT_TRUE(log.contains("the next starts in 1000 ms"));
  EXPECT_GE(gaps_ms[1], 500.0);
  EXPECT_GE(gaps_ms[2], 1000.0);
  // The third feeder lives: no further one is started, and the paths are back on "Loop".
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(feeder_children(), std::vector<int>{pid});
  for (int i = 0; i < 100 && p.get_ext_device_channels_num(source_ext_input, true) != 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(p.get_ext_device_channels_num(source_ext_input, true), 2);
  float last_peak = 0.0f;
  run_paced(p, 100, 256, 48000.0, [](juce::AudioBuffer<float>& b, int) { fill_host_input(b); },
            [&](juce::AudioBuffer<float>& b, int) { last_peak = b.getMagnitude(0, 256); });
  SKIP_IF_STALLED_UNLESS(last_peak > 0.4f);
  EXPECT_GT(last_peak, 0.4f);
  p.setPlayHead(nullptr);
}

// A frozen feeder: each request of the message thread returns within the limit (the first waits
// it out, the next fail at once), and a second processor of the same process, whose device
// changes wait behind the first one's on the one delivery thread, still has them handled. What
// ended each wait is told by what the feeder got, not by the clock: every request sent to the
// stopped feeder is answered late once it runs, so one late reply means that one request waited
// and every other failed at once.
TEST_F(devices_test, a_frozen_feeder_holds_no_thread_beyond_the_limit) {
  write_devices(256);
  device_test_processor_t a;
  fake_play_head_t head_a;
  open_loop(a, head_a);
  const auto a_children = feeder_children();
  ASSERT_EQ(a_children.size(), 1u);
  device_test_processor_t b;
  log_capture_t log;  // after the processors, which set up the logger
  fake_play_head_t head_b;
  open_loop(b, head_b);
  ASSERT_EQ(b.get_cur_audio_device_name(true), "Loop");
  auto b_children = feeder_children();
  b_children.erase(std::find(b_children.begin(), b_children.end(), a_children[0]));
  ASSERT_EQ(b_children.size(), 1u);

  ASSERT_EQ(::kill(a_children[0], SIGSTOP), 0);
  // A's device change on the delivery thread: a restart through the frozen feeder.
  auto a_dev = a.input_device();
  ASSERT_TRUE(a_dev);
  const auto t0 = std::chrono::steady_clock::now();
  adm_deliver_change_t::instance().dispatch([&a, a_dev] { a.audio_device_changed(a.manager(), a_dev, 0x2); });
  // B's devices file changes: only B's feeder hears it (A's is stopped). Ten times the limit is
  // only reached by a delivery thread held for good.
  write_devices(256, 48000.0, 4, 2);
  const double limit_s = std::chrono::duration<double>(adc_request_limit).count();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  while (b.input_device_side().channels != 4 && elapsed() < 10 * limit_s)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::printf("frozen feeder: B's device change handled %.2f s after A's began (limit %.1f s)\n", elapsed(), limit_s);
  EXPECT_EQ(b.input_device_side().channels, 4);
  // From the message thread: every request on A returns at once, sending nothing.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(a.get_audio_device_names(true).empty()) << "request " << k;
  EXPECT_EQ(log.count("did not answer request"), 1);
  ::kill(a_children[0], SIGCONT);
  // The feeder answers in order: the first request answered in time comes after every late one.
  for (int i = 0; i < 1000 && a.get_audio_device_names(true).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(a.get_audio_device_names(true).empty());
  EXPECT_EQ(log.count("a late reply"), 1);
  a.setPlayHead(nullptr);
  b.setPlayHead(nullptr);
}

// The feeder reports a changed devices file as device changes: an input count change reconfigures
// the external input's FIFO and leaves its callback running; an output count change reconfigures
// the external output's.
TEST_F(devices_test, device_changes_follow_the_masks) {
  write_devices(256);
  device_test_processor_t p;
  fake_play_head_t head;
  open_loop(p, head);
  ASSERT_EQ(p.input_device_side().channels, 2);
  auto wait_for = [&](auto&& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  float peak = 0.0f;
  auto run = [&] {
    run_paced(p, 150, 256, 48000.0, [](juce::AudioBuffer<float>& b, int) { fill_host_input(b); },
              [&](juce::AudioBuffer<float>& b, int) { peak = b.getMagnitude(0, 256); });
  };
  write_devices(256, 48000.0, 4, 2);  // 0x20
  EXPECT_TRUE(wait_for([&] { return p.input_device_side().channels == 4; }));
  EXPECT_EQ(p.output_device_side().channels, 2);
  EXPECT_EQ(p.get_ext_device_channels_num(source_ext_input, true), 4);
  run();
  SKIP_IF_STALLED_UNLESS(peak > 0.4f);
  EXPECT_GT(peak, 0.4f);  // the loop still returns the host input
  write_devices(256, 48000.0, 4, 3);  // 0x40
  EXPECT_TRUE(wait_for([&] { return p.output_device_side().channels == 3; }));
  EXPECT_EQ(p.input_device_side().channels, 4);
  run();
  SKIP_IF_STALLED_UNLESS(peak > 0.4f);
  EXPECT_GT(peak, 0.4f);
  p.setPlayHead(nullptr);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new processor_environment_t);
  return RUN_ALL_TESTS();
}
