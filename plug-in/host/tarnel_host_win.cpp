// tarnel-host-win: a small Windows host of our own on JUCE's VST3 hosting, run under wine. It loads
// the Tarnel module (the inner file Contents/x86_64-win/Tarnel.vst3 of the bundle), puts the named
// device on both external paths through the state chunk, plays a test signal through the plug-in
// in real time, opens the editor and reads its window's pixels back from the screen, loads
// "Tarnel Instrument" in the same process, and drives both modules through their bare entry points.
// It prints what it found, one "key=value" per line; the last line is the summary
//   true delay D frames, reported latency L frames, dropouts N

#include <windows.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/host/host_analysis.h"
#include "plug-in/host/host_bare_vst3.win32.h"
#include "plug-in/host/host_losses.h"
#include "plug-in/host/host_state.h"
#include "shared/decimal_number.h"
#include "shared/threading_utils.h"

namespace {

constexpr double host_rate = 48000.0;
constexpr int host_block = 512;

struct options_t {
  std::string vst3_folder;  // the folder that holds Tarnel.vst3 and "Tarnel Instrument.vst3"
  std::string device;       // empty: no device on the external paths, no signal played
  double seconds = 10.0;
  int device_buffer = 0;  // the device's buffer in frames at the host's rate; 0: not known
};

std::string exe_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return juce::File(juce::String(path.c_str())).getParentDirectory().getFullPathName().toStdString();
}

bool parse(int argc, char** argv, options_t& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--vst3") o.vst3_folder = v;
    else if (a == "--device") o.device = v;
    else if (a == "--seconds") o.seconds = shared::decimal_real_in(a, v, 0.001, 600);
    else if (a == "--device-buffer") o.device_buffer = static_cast<int>(shared::decimal_integer_in(a, v, 0, 65536));
    else return false;
  }
  if (argc % 2 == 0) return false;
  if (o.vst3_folder.empty()) o.vst3_folder = exe_folder() + "\\VST3";
  return true;
}

// The module file inside a bundle: JUCE's hosting finds nothing when given the bundle folder.
juce::String module_file(const options_t& o, const char* name) {
  return juce::String(o.vst3_folder) + "\\" + name + ".vst3\\Contents\\x86_64-win\\" + name + ".vst3";
}

std::unique_ptr<juce::AudioPluginInstance> load(juce::VST3PluginFormat& format, const juce::String& file,
                                                const char* key) {
  juce::OwnedArray<juce::PluginDescription> found;
  format.findAllTypesForFile(found, file);
  std::printf("%s_descriptions=%d\n", key, found.size());
  for (const auto* d : found)
    std::printf("%s_description=%s|%s|%s\n", key, d->name.toRawUTF8(), d->category.toRawUTF8(),
                d->isInstrument ? "instrument" : "effect");
  if (found.isEmpty()) return nullptr;
  juce::String error;
  auto plugin = format.createInstanceFromDescription(*found[0], host_rate, host_block, error);
  if (plugin == nullptr) std::printf("%s_error=%s\n", key, error.toRawUTF8());
  return plugin;
}

// Seconds since the Linux host booted (/proc/uptime on wine's Z: drive), the clock of the stall
// witness that runs beside the tests under wine; -1 elsewhere.
double linux_uptime_s() {
  std::ifstream in("Z:\\proc\\uptime");
  double s = -1;
  return in >> s ? s : -1;
}

// Plays the test signal through the plug-in in host blocks on a paced thread, as a host's audio
// thread does; the message thread keeps running meanwhile.
juce::AudioBuffer<float> play(juce::AudioPluginInstance& plugin, host_play_head_t& head,
                              const juce::AudioBuffer<float>& input, int& late) {
  const int total = input.getNumSamples();
  const int blocks = (total + host_block - 1) / host_block;
  juce::AudioBuffer<float> output(2, blocks * host_block);
  output.clear();
  std::atomic<bool> done{false};
  std::atomic<int> late_blocks{0};
  std::thread audio([&] {
    try {
      ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
      // The name a stall witness beside wine follows it by.
      shared::set_thread_name("tarnel-audio");
      juce::AudioBuffer<float> buffer(2, host_block);
      juce::MidiBuffer midi;
      const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * host_block / host_rate));
      auto next = std::chrono::steady_clock::now();
      for (int b = 0; b < blocks; ++b) {
        const int start = b * host_block;
        const int n = std::min(host_block, total - start);
        buffer.clear();
        for (int c = 0; c < 2; ++c) buffer.copyFrom(c, 0, input, c, start, n);
        plugin.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c) output.copyFrom(c, start, buffer, c, 0, host_block);
        midi.clear();
        head.position += host_block;
        next += period;
        if (std::chrono::steady_clock::now() > next + period) ++late_blocks;
        std::this_thread::sleep_until(next);
      }
    } catch (...) {
      std::printf("audio_thread_exception=1\n");
    }
    done = true;
  });
  while (!done) juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
  audio.join();
  late = late_blocks.load();
  return output;
}

// The number of distinct colours (up to 1000) that the window's own surface holds.
int window_colours(HWND window) {
  RECT r{};
  if (window == nullptr || !::GetWindowRect(window, &r)) return 0;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return 0;
  HDC source = ::GetWindowDC(window);
  HDC memory = ::CreateCompatibleDC(source);
  HBITMAP bitmap = ::CreateCompatibleBitmap(source, w, h);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, w, h, source, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  const int rows = ::GetDIBits(memory, bitmap, 0, UINT(h), pixels.data(), &info, DIB_RGB_COLORS);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(window, source);
  if (rows != h) return 0;
  std::set<uint32_t> colours;
  for (uint32_t p : pixels) {
    colours.insert(p & 0xFFFFFF);
    if (colours.size() >= 1000) break;
  }
  return int(colours.size());
}

// Answers the plug-in's "Font error" box, shown when none of its font families is installed (as
// under wine), the way a user would, so that the run goes on; says that it did.
struct font_box_answer_t {
  std::atomic<bool> stop{false};
  std::thread watcher{[this] {
    while (!stop) {
      if (HWND box = ::FindWindowW(L"#32770", L"Font error")) {
        std::printf("font_error_box=1\n");
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      }
      ::Sleep(100);
    }
  }};
  ~font_box_answer_t() {
    stop = true;
    watcher.join();
  }
};

// Opens the editor in a window of its own, lets it paint, reads its pixels back, closes it.
void check_editor(juce::AudioPluginInstance& plugin) {
  font_box_answer_t font_box;
  juce::AudioProcessorEditor* editor = plugin.createEditorIfNeeded();
  std::printf("editor_created=%d\n", editor != nullptr ? 1 : 0);
  if (editor == nullptr) return;
  std::printf("editor_size=%dx%d\n", editor->getWidth(), editor->getHeight());
  {
    juce::DocumentWindow window("Tarnel", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar(true);
    window.setContentNonOwned(editor, true);
    window.setTopLeftPosition(20, 20);
    window.setVisible(true);
    window.toFront(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(2500);
    HWND handle = window.getPeer() != nullptr ? static_cast<HWND>(window.getPeer()->getNativeHandle()) : nullptr;
    std::printf("editor_visible=%d\n", handle != nullptr && ::IsWindowVisible(handle) ? 1 : 0);
    std::printf("editor_colours=%d\n", window_colours(handle));
    window.setVisible(false);
    window.clearContentComponent();
  }
  plugin.editorBeingDeleted(editor);
  delete editor;
  juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
  std::printf("editor_closed=1\n");
}

void check_bare(const juce::String& file, const char* key) {
  const bare_vst3_result_t r = bare_vst3_run(file.toWideCharPointer());
  std::printf("%s_bare_ok=%d\n", key, r.failed_step.empty() && r.init_dll && r.processed ? 1 : 0);
  if (!r.failed_step.empty()) std::printf("%s_bare_failed_step=%s\n", key, r.failed_step.c_str());
}

// A crash is reported and ends the run at once, instead of waiting in wine's debugger.
LONG WINAPI report_crash(EXCEPTION_POINTERS* e) {
  std::printf("unhandled_exception=0x%08lx\n", e && e->ExceptionRecord ? e->ExceptionRecord->ExceptionCode : 0ul);
  std::fflush(stdout);
  ::TerminateProcess(::GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  ::SetUnhandledExceptionFilter(report_crash);
  options_t o;
  bool parsed = false;
  try {
    parsed = parse(argc, argv, o);
  } catch (const shared::decimal_error_e& e) {
    std::fprintf(stderr, "tarnel-host-win: %s\n", e.what());
  }
  if (!parsed) {
    std::fprintf(stderr, "usage: tarnel-host-win [--vst3 FOLDER] [--device NAME] [--seconds S] [--device-buffer FRAMES]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int true_delay = -1, reported = -1, dropouts = -1;
  {
    juce::ScopedJuceInitialiser_GUI juce_init;
    juce::VST3PluginFormat format;

    auto plugin = load(format, module_file(o, "Tarnel"), "tarnel");
    if (plugin == nullptr) return 1;
    if (!o.device.empty() && !host_restore_chunk(*plugin, host_device_chunk(o.device, o.device))) {
      std::printf("state_chunk_restored=0\n");
      return 1;
    }
    host_play_head_t head;
    head.rate = host_rate;
    plugin->setPlayHead(&head);
    plugin->setPlayConfigDetails(2, 2, host_rate, host_block);
    plugin->prepareToPlay(host_rate, host_block);
    // The latency and the devices reach the instance through the message thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1500);
    std::printf("prepared=%.0f/%d\n", plugin->getSampleRate(), plugin->getBlockSize());
    const juce::AudioBuffer<float> input = host_test_signal(host_rate, o.seconds);
    int late = 0;
    const double played_at = linux_uptime_s();
    const juce::AudioBuffer<float> output = play(*plugin, head, input, late);
    reported = plugin->getLatencySamples();
    // The road's start-up lasts until the device's first buffer after the host's second block.
    const host_analysis_t a = host_analyse(input, output, host_rate, host_block, o.device_buffer);
    true_delay = a.true_delay;
    dropouts = a.dropouts;
    std::printf("late_blocks=%d\nmatch_db=%.1f\n", late, a.match_db);
    // Where the output lost audio (seconds into it) and the delay it came back at after each loss;
    // when the play began on the clock of a stall witness beside wine.
    const std::vector<host_loss_t> losses = host_group_losses(a, host_block);
    const std::vector<int> delays = host_stretch_delays(input, output, a, losses, host_rate);
    std::printf("played_at_uptime_s=%.2f\nlosses_at_s=", played_at);
    for (size_t i = 0; i < losses.size(); ++i)
      std::printf("%s%.3f+%d", i ? " " : "", a.bad_at[static_cast<size_t>(losses[i].first)] / host_rate, losses[i].count);
    std::printf("\ndelays_between_losses=");
    for (size_t i = 0; i < delays.size(); ++i) std::printf("%s%d", i ? " " : "", delays[i]);
    std::printf("\n");

    check_editor(*plugin);

    auto instrument = load(format, module_file(o, "Tarnel Instrument"), "instrument");
    if (instrument != nullptr) {
      instrument->setPlayConfigDetails(0, 2, host_rate, host_block);
      instrument->prepareToPlay(host_rate, host_block);
      juce::AudioBuffer<float> buffer(2, host_block);
      juce::MidiBuffer midi;
      for (int b = 0; b < 100; ++b) {
        buffer.clear();
        instrument->processBlock(buffer, midi);
      }
      instrument->releaseResources();
      std::printf("instrument_processed=1\n");
      instrument.reset();
    }

    plugin->releaseResources();
    plugin.reset();
  }
  check_bare(module_file(o, "Tarnel"), "tarnel");
  check_bare(module_file(o, "Tarnel Instrument"), "instrument");
  std::printf("true delay %d frames, reported latency %d frames, dropouts %d\n", true_delay, reported, dropouts);
  return 0;
}
