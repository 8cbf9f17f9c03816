// tarnel-host: a small host of our own on JUCE's VST3 hosting. It loads the Tarnel bundle, restores
// a state chunk that puts one loopback device of the feeder on both external paths, plays an audio
// file (or a generated test signal) through the plug-in in real time, writes what comes back to a
// WAV file and prints what it found, one "key=value" per line, then a short summary.
//
// The feeder's devices come from a temporary settings folder of the run (HOME and XDG_CONFIG_HOME
// point there), so the user's own settings are never touched.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/host/host_analysis.h"
#include "plug-in/host/host_losses.h"
#include "plug-in/host/host_stall.h"
#include "plug-in/host/host_state.h"
#include "plug-in/media/audio_file_check.h"
#include "driver/shared/tarnel_io_data.h"
#include "shared/cmd_line.h"
#include "shared/ipc/unix_domain_connection.h"
#include "shared/rt_trace.h"
#include "shared/threading_utils.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct options_t {
  std::string bundle;
  std::string file;
  std::string out = "tarnel-host-out.wav";
  double host_rate = 0.0;  // 0: the file's rate, or 48000
  double device_rate = 48000.0;
  int block = 256;
  int device_buffer = 256;
  bool device_buffer_given = false;  // with --virtual: the test server's buffer, for the stall judgement
  int delay = 256;
  double seconds = 10.0;
  std::string device = "Loopback 2x2";
  bool virtual_device = false;  // the Tarnel IO device on both paths instead of a feeder device
  double drift_ppm = 0.0;       // the host clock's error against real time, parts per million
};

void usage() {
  std::fprintf(stderr,
               "usage: tarnel-host [--bundle PATH] [--file AUDIO] [--out WAV] [--rate HZ] [--block FRAMES]\n"
               "                   [--device NAME] [--device-rate HZ] [--device-buffer FRAMES] [--delay FRAMES]\n"
               "                   [--seconds S] [--virtual] [--drift-ppm PPM]\n"
               "Plays AUDIO (a generated test signal when none is given) through the Tarnel plug-in with the\n"
               "feeder's loopback device NAME on both external paths, in real time. With --virtual the paths\n"
               "use the Tarnel IO device instead (its driver must run; TARNEL_IO_INSTANCE is passed on).\n"
               "--drift-ppm runs this host's clock PPM parts per million fast (negative: slow) against the\n"
               "device's, for measuring how the loop absorbs a clock difference.\n"
               "With --virtual, --device-buffer names the audio server's buffer (at the host's rate): the\n"
               "time the road has to answer the device, for telling the machine's stalls from ours.\n"
               "HZ 8000-384000, FRAMES 16-8192 (--delay 0-262144), S above 0 up to 3600, PPM -100000-100000.\n");
}

// Throws shared::cmd_line_error_e for anything it cannot take.
void parse(int argc, char** argv, options_t& o) {
  shared::cmd_line_t cl(argc, argv);
  while (!cl.done()) {
    const std::string a = cl.option();
    if (a == "-h" || a == "--help") throw shared::cmd_line_error_e("");
    if (a == "--virtual") o.virtual_device = true;
    else if (a == "--bundle") o.bundle = cl.name(a);
    else if (a == "--file") o.file = cl.existing_file(a);
    else if (a == "--out") o.out = cl.file_to_write(a);
    else if (a == "--rate") o.host_rate = cl.real(a, 8000, 384000);
    else if (a == "--block") o.block = static_cast<int>(cl.integer(a, 16, 8192));
    else if (a == "--device") o.device = cl.name(a);
    else if (a == "--device-rate") o.device_rate = cl.real(a, 8000, 384000);
    else if (a == "--device-buffer") o.device_buffer = static_cast<int>(cl.integer(a, 16, 8192)), o.device_buffer_given = true;
    else if (a == "--delay") o.delay = static_cast<int>(cl.integer(a, 0, 1 << 18));
    else if (a == "--seconds") o.seconds = cl.real(a, 0.001, 3600);
    else if (a == "--drift-ppm") o.drift_ppm = cl.real(a, -100000, 100000);
    else throw shared::cmd_line_error_e("unknown option " + a);
  }
  // The name goes into the devices file and the state chunk, both JSON: it must be UTF-8 text.
  try {
    (void)json(o.device).dump();
  } catch (json::exception const&) {
    throw shared::cmd_line_error_e("--device must be a name in UTF-8");
  }
  if (o.device.size() > 255) throw shared::cmd_line_error_e("--device must be a name of 1 to 255 bytes");
  std::error_code ec;
  if (!o.bundle.empty() && !fs::is_directory(o.bundle, ec))
    throw shared::cmd_line_error_e("--bundle needs a bundle folder that exists: \"" + o.bundle + "\"");
}

// Without its driver the virtual device plays silence on both paths: a run would only count
// empty blocks.
bool virtual_device_runs() {
  try {
    return ipc::udcln_connect(vl_tarnel_io_socket_name()) != nullptr;
  } catch (std::exception const&) {
    return false;
  }
}

// The bundle beside this program's build folder: build/<preset>/VST3/Tarnel.vst3.
std::string default_bundle() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return (fs::path(std::string(buf, static_cast<size_t>(n))).parent_path() / "VST3" / "Tarnel.vst3").string();
}

struct temp_home_t {
  fs::path root;
  temp_home_t() {
    std::string pattern = (fs::temp_directory_path() / "tarnel-host-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
  }
  ~temp_home_t() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// A loopback device that reports its own round trip as its input and output latencies. The loop
// cannot return a buffer before it has played it: a delay below the buffer is a buffer's.
void write_devices(fs::path const& home, options_t const& o) {
  const int delay = std::max(o.delay, o.device_buffer);
  const fs::path folder = home / ".config" / "com.veltrona.tarnel";
  fs::create_directories(folder);
  json device = {{"name", o.device},          {"inputs", 2},
                 {"outputs", 2},              {"sample_rate", o.device_rate},
                 {"buffer_size", o.device_buffer}, {"mode", "loopback"},
                 {"delay", delay},            {"input_latency", delay / 2},
                 {"output_latency", delay - delay / 2}};
  std::ofstream(folder / "feeder_devices.json") << json{{"devices", {device}}}.dump(2);
}

// The longest file a run plays: the longest run --seconds asks for. The host holds what it plays
// and what comes back for the analysis.
constexpr double file_seconds_max = 3600.0;

// Reads AUDIO through the player's checks, in pieces, into two channels (a mono file on both).
// The reason for a refusal, or empty.
std::string load_file(std::string const& path, double& rate, juce::AudioBuffer<float>& out) {
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  audio_file_check::opened_t opened = audio_file_check::open(formats, juce::File(path));
  if (opened.reader == nullptr) return opened.refusal.toStdString();
  juce::AudioFormatReader& reader = *opened.reader;
  if (static_cast<double>(reader.lengthInSamples) > file_seconds_max * reader.sampleRate)
    return "longer than " + std::to_string(static_cast<int>(file_seconds_max)) + " s";
  const int frames = static_cast<int>(reader.lengthInSamples);
  out.setSize(2, frames);
  constexpr int piece = 1 << 16;
  for (int at = 0; at < frames; at += piece)
    reader.read(&out, at, std::min(piece, frames - at), at, true, reader.numChannels > 1);
  if (reader.numChannels == 1) out.copyFrom(1, 0, out, 0, 0, frames);
  rate = reader.sampleRate;
  return {};
}

// Converts `in` from one rate to another with JUCE's Lagrange interpolator.
juce::AudioBuffer<float> convert(juce::AudioBuffer<float> const& in, double from, double to) {
  const double ratio = from / to;
  const int frames = static_cast<int>(std::floor(in.getNumSamples() / ratio)) - 4;
  juce::AudioBuffer<float> out(in.getNumChannels(), std::max(frames, 0));
  for (int c = 0; c < in.getNumChannels(); ++c) {
    juce::LagrangeInterpolator interpolator;
    interpolator.process(ratio, in.getReadPointer(c), out.getWritePointer(c), out.getNumSamples());
  }
  return out;
}

// TARNEL_HOST_HOLD_BLOCK=B:MS, a test of our own lateness judgement: the audio thread sleeps MS ms
// inside block B, as a processBlock that blocks. Unset: -1.
bool hold_from_env(int& block, int& ms) {
  block = ms = -1;
  const char* v = std::getenv("TARNEL_HOST_HOLD_BLOCK");
  if (v == nullptr) return true;
  const std::string text = v;
  const size_t colon = text.find(':');
  try {
    if (colon == std::string::npos) throw shared::cmd_line_error_e("TARNEL_HOST_HOLD_BLOCK must be BLOCK:MS");
    block = static_cast<int>(shared::cmd_line_integer("TARNEL_HOST_HOLD_BLOCK's BLOCK", text.substr(0, colon), 0, INT32_MAX));
    ms = static_cast<int>(shared::cmd_line_integer("TARNEL_HOST_HOLD_BLOCK's MS", text.substr(colon + 1), 1, 10000));
    return true;
  } catch (const shared::cmd_line_error_e& e) {
    std::fprintf(stderr, "tarnel-host: %s\n", e.what());
    return false;
  }
}

// TARNEL_HOST_ROAD_PIDS="PID ...": processes of the road that are not the host's children (a test
// audio server), whose real-time threads' waits are watched beside the feeder's.
std::vector<pid_t> road_pids_from_env() {
  std::vector<pid_t> r;
  const char* v = std::getenv("TARNEL_HOST_ROAD_PIDS");
  for (const char* p = v; p != nullptr && *p != '\0';) {
    char* end = nullptr;
    const long pid = std::strtol(p, &end, 10);
    if (end == p) break;
    if (pid > 0) r.push_back(static_cast<pid_t>(pid));
    p = end;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  options_t o;
  try {
    parse(argc, argv, o);
  } catch (shared::cmd_line_error_e const& e) {
    if (*e.what()) std::fprintf(stderr, "tarnel-host: %s\n", e.what());
    usage();
    return shared::cmd_line_usage_exit;
  }
  if (o.virtual_device && !virtual_device_runs()) {
    std::fprintf(stderr, "tarnel-host: --virtual needs the Tarnel IO driver running in an audio server "
                         "(tarnel-audio-server --driver BUNDLE --run-io): nothing answers at /tmp/%s\n",
                 vl_tarnel_io_socket_name().c_str());
    return 1;
  }
  int hold_block = -1, hold_ms = -1;
  if (!hold_from_env(hold_block, hold_ms)) return 2;
  if (o.bundle.empty()) o.bundle = default_bundle();
  temp_home_t home;
  if (home.root.empty()) {
    std::fprintf(stderr, "tarnel-host: no temporary folder\n");
    return 1;
  }
  // This host opens no window, but the plug-in's JUCE message thread opens the X display when the
  // module loads, ":0" when DISPLAY is unset: the run would then depend on whatever X server is
  // there, and end with it. A display name without a display number makes Xlib refuse at once,
  // without a connection, and JUCE runs headless.
  ::setenv("DISPLAY", "headless", 1);
  ::setenv("HOME", home.root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.root / ".config").c_str(), 1);
  if (!o.virtual_device) write_devices(home.root, o);

  juce::ScopedJuceInitialiser_GUI juce_init;

  juce::AudioBuffer<float> input;
  double rate = o.host_rate > 0 ? o.host_rate : 48000.0;
  if (!o.file.empty()) {
    double file_rate = 0;
    if (const std::string why = load_file(o.file, file_rate, input); !why.empty()) {
      std::fprintf(stderr, "tarnel-host: cannot read %s: %s\n", o.file.c_str(), why.c_str());
      return 1;
    }
    if (o.host_rate <= 0) rate = file_rate;
    if (file_rate != rate) input = convert(input, file_rate, rate);
  } else {
    input = host_test_signal(rate, o.seconds);
  }

  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> found;
  format.findAllTypesForFile(found, o.bundle);
  if (found.isEmpty()) {
    std::fprintf(stderr, "tarnel-host: no plug-in in %s\n", o.bundle.c_str());
    return 1;
  }
  juce::String error;
  std::unique_ptr<juce::AudioPluginInstance> plugin = format.createInstanceFromDescription(*found[0], rate, o.block, error);
  if (plugin == nullptr) {
    std::fprintf(stderr, "tarnel-host: cannot create the plug-in: %s\n", error.toRawUTF8());
    return 1;
  }
  const std::string chunk = o.virtual_device ? host_device_chunk("Tarnel IO driver out", "Tarnel IO driver in")
                                             : host_device_chunk(o.device, o.device);
  if (!host_restore_chunk(*plugin, chunk)) {
    std::fprintf(stderr, "tarnel-host: cannot restore the state chunk\n");
    return 1;
  }
  host_play_head_t head;
  head.rate = rate;
  plugin->setPlayHead(&head);
  plugin->setPlayConfigDetails(2, 2, rate, o.block);
  plugin->prepareToPlay(rate, o.block);
  // The latency reaches the host through the message thread.
  juce::MessageManager::getInstance()->runDispatchLoopUntil(300);

  const int total = input.getNumSamples();
  const int blocks = (total + o.block - 1) / o.block;
  juce::AudioBuffer<float> output(2, blocks * o.block);
  output.clear();
  std::atomic<bool> done{false};
  // Whether a late block was the machine's or ours: the witness beside the run, the audio
  // thread's own clock, each block's scheduled start.
  stall::stall_witness_t witness;
  stall::road_watch_t road(road_pids_from_env());
  const double period_s = double(o.block) / rate;
  stall::block_clock_t clock(period_s);
  std::vector<int64_t> block_ns(static_cast<size_t>(blocks));
  std::thread audio([&] {
    juce::AudioBuffer<float> buffer(2, o.block);
    juce::MidiBuffer midi;
    // A host clock PPM fast delivers its blocks that much sooner in real time.
    const auto period = std::chrono::nanoseconds(std::llround(1e9 * o.block / (rate * (1.0 + o.drift_ppm * 1e-6))));
    // As a host's audio thread: real-time priority where the system grants it.
    shared::raise_thread_priority(period_s, period_s * 0.25, period_s * 0.75);
    clock.begin();
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) {
      const int64_t scheduled = std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count();
      block_ns[static_cast<size_t>(b)] = scheduled;
      const int start = b * o.block;
      const int n = std::min(o.block, total - start);
      buffer.clear();
      for (int c = 0; c < 2; ++c) buffer.copyFrom(c, 0, input, c, start, n);
      if (b == hold_block) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      plugin->processBlock(buffer, midi);
      for (int c = 0; c < 2; ++c) output.copyFrom(c, start, buffer, c, 0, o.block);
      midi.clear();
      head.position += o.block;
      clock.block_done(b, scheduled);
      next += period;
      std::this_thread::sleep_until(next);
      clock.woke();
      rt_trace::record(rt_trace::ev_e::host_block,
                       std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - next).count(), b);
    }
    done = true;
  });
  while (!done) juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
  audio.join();
  road.stop();
  const int reported = plugin->getLatencySamples();
  plugin->releaseResources();
  plugin.reset();

  const int device_frames =
      o.virtual_device ? 0 : static_cast<int>(std::ceil(o.device_buffer * rate / o.device_rate));
  const host_analysis_t a = host_analyse(input, output, rate, o.block, device_frames);
  {
    juce::File out_file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.out));
    out_file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(out_file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        stream ? wav.createWriterFor(stream.get(), rate, 2, 32, {}, 0) : nullptr);
    if (writer == nullptr) {
      std::fprintf(stderr, "tarnel-host: cannot write %s\n", o.out.c_str());
      return 1;
    }
    stream.release();
    writer->writeFromAudioSampleBuffer(output, 0, total);
  }

  std::printf("reported_latency_frames=%d\n", reported);
  std::printf("true_delay_frames=%d\n", a.true_delay);
  std::printf("host_rate=%.0f\n", rate);
  if (!o.virtual_device) std::printf("device_rate=%.0f\n", o.device_rate);
  std::printf("dropouts=%d\n", a.dropouts);
  // The least time the road's FIFOs hold beyond their need: a host block, or a device buffer when
  // that is shorter. Through the virtual device the plug-in writes one server buffer ahead of the
  // device, so its reader answers within one: the server's buffer when the caller names it.
  double headroom_s = o.block / rate;
  if (!o.virtual_device) headroom_s = std::min(headroom_s, o.device_buffer / o.device_rate);
  if (o.virtual_device && o.device_buffer_given) headroom_s = std::min(headroom_s, o.device_buffer / rate);
  const host_stall_t st =
      host_stall_print(witness, clock, road, block_ns, a, o.block, rate, static_cast<int64_t>(headroom_s * 1e9),
                       o.virtual_device);
  // Where the output lost audio (seconds into it), whether the witness saw the machine stall for
  // each loss, and the delay the output came back at after each.
  const std::vector<host_loss_t> losses = host_group_losses(a, o.block);
  const std::vector<int> delays = host_stretch_delays(input, output, a, losses, rate);
  std::printf("losses_at_s=");
  for (size_t i = 0; i < losses.size(); ++i)
    std::printf("%s%.3f", i ? " " : "", a.bad_at[static_cast<size_t>(losses[i].first)] / rate);
  std::printf("\nlosses_witnessed=");
  for (size_t i = 0; i < st.loss_witnessed.size(); ++i) std::printf("%s%d", i ? " " : "", st.loss_witnessed[i] ? 1 : 0);
  std::printf("\nlosses_hold_ms=");
  for (size_t i = 0; i < st.loss_hold_ms.size(); ++i) std::printf("%s%.1f", i ? " " : "", st.loss_hold_ms[i]);
  std::printf("\ndelays_between_losses=");
  for (size_t i = 0; i < delays.size(); ++i) std::printf("%s%d", i ? " " : "", delays[i]);
  std::printf("\n");
  if (o.virtual_device) {
    std::printf("\n%s: %.1f s at %.0f Hz in blocks of %d through the Tarnel IO device.\n",
                o.file.empty() ? "test signal" : o.file.c_str(), total / rate, rate, o.block);
  } else {
    std::printf("\n%s: %.1f s at %.0f Hz in blocks of %d through \"%s\" (%.0f Hz, loop delay %d frames).\n",
                o.file.empty() ? "test signal" : o.file.c_str(), total / rate, rate, o.block, o.device.c_str(),
                o.device_rate, o.delay);
  }
  std::printf("The plug-in reports %d frames; the output is the input %s by %d frames (%+d against the report)",
              reported, a.true_delay >= 0 ? "delayed" : "not found delayed", a.true_delay, a.true_delay - reported);
  std::printf(", match %.1f dB, %s. Output: %s\n", a.match_db, host_stall_summary(a.dropouts, st).c_str(),
              o.out.c_str());
  return 0;
}
