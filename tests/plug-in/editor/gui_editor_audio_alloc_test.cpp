// With an open editor, the audio thread allocates nothing when a measurement ends, while the
// host ramps its tempo with the MIDI clock following it, and through a recording from its first
// block to its last: the results reach the editor through atomics that its timer reads, and the
// recorder's files are opened and closed off the audio thread.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "tests/plug-in/editor/audio_thread_probe.h"
#include "tests/plug-in/editor/editor_test_env.h"
#include "plug-in/feeder_client/adc.subprocess.h"
#include "tests/media_test_util.h"
#include "tests/plug-in/editor/editor_shot_state.h"
#include "tests/plug-in/engine/paced_run.h"
#include "tests/processor_fixture.h"

namespace {

struct tempo_head_t : juce::AudioPlayHead {
  double bpm = 120.0;
  juce::Optional<PositionInfo> getPosition() const override {
    PositionInfo info;
    info.setIsPlaying(true);
    info.setTimeInSamples(0);
    info.setBpm(bpm);
    return info;
  }
};

TEST(editor_audio_alloc, measurement_end_and_tempo_ramp) {
  editor_shot::write_devices();
  test_processor_t p;
  tempo_head_t head;
  p.setPlayHead(&head);
  editor_shot::open_devices(p, TARNEL_FEEDER_PATH);  // both paths on a stereo loopback
  std::unique_ptr<plugin_editor_t> ed(dynamic_cast<plugin_editor_t*>(p.createEditor()));
  ASSERT_NE(ed, nullptr);
  editor_test::pump(50);
  juce::AudioBuffer<float> buffer(2, 256);
  juce::MidiBuffer midi;
  p.processBlock(buffer, midi);

  // A measurement that ends (without a returned signal: by its time-out).
  p.arm_measurement();
  p.processBlock(buffer, midi);
  probe::heap_calls = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  probe::t_on = true;
  while (p.measurement_armed() && std::chrono::steady_clock::now() < until) {
    buffer.clear();
    p.processBlock(buffer, midi);
    probe::t_on = false;
    std::this_thread::sleep_for(std::chrono::microseconds(5333));  // about the block's own time
    probe::t_on = true;
  }
  probe::t_on = false;
  ASSERT_FALSE(p.measurement_armed()) << p.get_ext_device_name(source_ext_output, false)[0] << " channels "
                                      << p.get_ext_device_channels_num(source_ext_output, false);
  EXPECT_EQ(probe::heap_calls.load(), 0);
  int result = 0;
  for (int i = 0; i < 100 && !ed->components.measured_ping_label.getText().startsWith("Ping result") &&
                  !ed->components.measured_ping_label.getText().startsWith("Error");
       ++i)
    editor_test::pump(20);
  result = p.measurement_result();
  EXPECT_NE(result, 0);
  EXPECT_EQ(ed->components.measured_ping_label.getText().toStdString(), "Ping result\n" + std::to_string(result) + " smpl");

#if TARNEL_MIDI_VARIANT
  // The host's tempo, followed by the clock, over 200 blocks.
  p.set_midi_output_device("None");  // the clock generator exists from the first device choice on
  ed->buttonClicked(&ed->components.midi_sync_to_host);
  ASSERT_TRUE(p.midi().sync_to_host());
  probe::heap_calls = 0;
  probe::t_on = true;
  for (int b = 0; b < 200; ++b) {
    head.bpm = 100.0 + b * 0.5;
    buffer.clear();
    midi.clear();
    p.processBlock(buffer, midi);
  }
  probe::t_on = false;
  EXPECT_EQ(probe::heap_calls.load(), 0);
  for (int i = 0; i < 10; ++i) editor_test::pump(20);
  EXPECT_EQ(ed->components.midi_clock.getText(), juce::String(100.0 + 199 * 0.5, 1));
  EXPECT_FALSE(ed->components.midi_clock.isEnabled());
#endif
  ed.reset();
}

// What one paced block did, kept in storage made before the run.
struct block_record_t {
  long heap = 0, files = 0, waits = 0;
  int64_t ns = 0;
};

// A recording switched on from the editor while the host runs paced blocks, 2 s long, switched
// off from the editor while the blocks go on, or after the host stopped calling them. Every block,
// the first and the last of the recording included, makes no heap call, no file call and never
// waits on the processor mutex; the file holds exactly the frames the road returned to the host
// from the first recorded block on.
TEST(editor_audio_alloc, a_recording_started_and_stopped_from_the_editor) {
  editor_shot::write_devices();
  test_processor_t p;
  tempo_head_t head;
  p.setPlayHead(&head);
  p.setRateAndBufferSizeDetails(48000.0, 256);  // as a host does before preparing: the recorder's rate
  editor_shot::open_devices(p, TARNEL_FEEDER_PATH);
  std::unique_ptr<plugin_editor_t> ed(dynamic_cast<plugin_editor_t*>(p.createEditor()));
  ASSERT_NE(ed, nullptr);
  auto& c = ed->components;
  editor_test::pump(50);
  probe::watched = p.m_mutex.native_handle();

  constexpr int frames = 256;
  constexpr double rate = 48000.0;
  constexpr int settle = static_cast<int>(rate / 2) / frames;
  constexpr int recording = static_cast<int>(2 * rate) / frames;
  constexpr int after = 40;
  constexpr double period_ns = 1e9 * frames / rate;
  struct case_t {
    char const* what;
    bool stop_while_running;
  };
  for (case_t const& k : {case_t{"stopped from the editor while blocks run", true},
                          case_t{"stopped from the editor after the host stopped its blocks", false}}) {
    SCOPED_TRACE(k.what);
    const int blocks = settle + recording + after;
    std::vector<block_record_t> records(static_cast<size_t>(blocks));
    std::vector<std::vector<float>> heard(2, std::vector<float>(static_cast<size_t>(blocks) * frames));
    std::atomic<int> done{0};
    std::mt19937 noise(7);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    long heap0 = 0, files0 = 0, waits0 = 0;
    std::chrono::steady_clock::time_point t0;

    machine_stall_t::reset();
    std::thread host([&] {
      run_paced(
          p, blocks, frames, rate,
          [&](juce::AudioBuffer<float>& buffer, int) {
            for (int ch = 0; ch < 2; ++ch)
              for (int i = 0; i < frames; ++i) buffer.setSample(ch, i, level(noise));
            heap0 = probe::heap_calls.load();
            files0 = probe::file_calls.load();
            waits0 = probe::mutex_waits.load();
            t0 = std::chrono::steady_clock::now();
            probe::t_on = true;
          },
          [&](juce::AudioBuffer<float>& buffer, int b) {
            probe::t_on = false;
            block_record_t& r = records[static_cast<size_t>(b)];
            r.ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
            r.heap = probe::heap_calls.load() - heap0;
            r.files = probe::file_calls.load() - files0;
            r.waits = probe::mutex_waits.load() - waits0;
            for (int ch = 0; ch < 2; ++ch)
              std::copy_n(buffer.getReadPointer(ch), frames, heard[static_cast<size_t>(ch)].begin() + static_cast<long>(b) * frames);
            done = b + 1;
          });
    });
    struct join_t {
      std::thread& t;
      ~join_t() {
        if (t.joinable()) t.join();
      }
    } join{host};
    auto pump_until = [&](int n) {
      while (done < n && host.joinable()) editor_test::pump(2);
    };

    pump_until(settle);
    // The host thread runs on while the switch is pressed: the first recorded block lies between
    // the blocks done before the click and those done once it returned (a late message thread
    // widens that window, it does not move the take).
    const int on_at = done;
    ed->buttonClicked(&c.rec);
    const int on_by = done;
    ASSERT_TRUE(p.m_recorder->record_requested.load());
    ASSERT_TRUE(p.m_recorder->is_writing());  // opened by the switch, before the next block
    pump_until(on_at + recording);
    if (k.stop_while_running) ed->buttonClicked(&c.rec);
    pump_until(blocks);
    host.join();
    if (!k.stop_while_running) ed->buttonClicked(&c.rec);
    EXPECT_FALSE(p.m_recorder->record_requested.load());
    EXPECT_FALSE(p.m_recorder->is_writing());

    // Nothing that blocks, in any block. A block may overrun its period by the wake-up jitter the
    // loop allows; beyond it only a stall the witness put on the machine excuses it.
    const double budget_ns = period_ns + stall::jitter_ms * 1e6;
    int blocking = 0, over_budget = 0, machine_over = 0;
    for (int b = 0; b < blocks; ++b) {
      const block_record_t& r = records[static_cast<size_t>(b)];
      if (r.heap != 0 || r.files != 0 || r.waits != 0) {
        if (++blocking <= 5)
          ADD_FAILURE() << "block " << b << " (recording from " << on_at << "): " << r.heap << " heap calls, " << r.files
                        << " file calls, " << r.waits << " waits on the processor mutex, " << r.ns / 1000 << " us";
      }
      if (static_cast<double>(r.ns) > budget_ns) ++(machine_stall_t::machine_took(b) ? machine_over : over_budget);
    }
    EXPECT_EQ(blocking, 0);

    // The file: every frame the road returned from the first recorded block on.
    const juce::File file = p.m_recorder->current_file();
    const int64_t offered = p.m_recorder->recorded_frames();
    auto reader = open_wav(file);
    ASSERT_NE(reader, nullptr) << file.getFullPathName();
    EXPECT_EQ(reader->numChannels, 2u);
    ASSERT_EQ(reader->lengthInSamples, offered);
    EXPECT_EQ(offered % frames, 0);
    EXPECT_GE(offered, static_cast<int64_t>(recording - 2) * frames);
    const int n = static_cast<int>(offered);
    juce::AudioBuffer<float> got(2, n);
    ASSERT_TRUE(reader->read(&got, 0, n, 0, true, true));
    auto error_at = [&](int first_block) {
      double worst = 0.0;
      if (first_block < 0 || static_cast<int64_t>(first_block) * frames + n > static_cast<int64_t>(blocks) * frames) return 1.0;
      for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
          worst = std::max(worst, std::abs(static_cast<double>(got.getSample(ch, i)) -
                                           heard[static_cast<size_t>(ch)][static_cast<size_t>(first_block) * frames + static_cast<size_t>(i)]));
      return worst;
    };
    int first = -1;
    for (int b = on_at - 1; b <= on_by + 2 && first < 0; ++b)
      if (error_at(b) <= 1.5 / 8388608.0) first = b;
    EXPECT_GE(first, 0) << "the file is not the road's audio from a block next to the switch (" << on_at << " to " << on_by << ")";
    EXPECT_GT(got.getRMSLevel(0, 0, n), 0.1f);

    // Listed once the stop reported it.
    bool listed = false;
    for (int i = 0; i < 50 && !listed; ++i) {
      editor_test::pump(10);
      for (int item = 0; item < c.recorded_files.getNumItems(); ++item) listed |= c.recorded_files.getItemText(item) == file.getFileName();
    }
    EXPECT_TRUE(listed);

    std::printf("%s: %d blocks, recorded %lld frames from block %d (switch at %d), %d blocks over %.2f ms (%d more the machine's)\n",
                k.what, blocks, static_cast<long long>(offered), first, on_at, over_budget, budget_ns / 1e6, machine_over);
    EXPECT_EQ(over_budget, 0) << "blocks longer than their period and its jitter, the machine not stalled in them: "
                              << machine_stall_t::text();
  }
  ed.reset();
}

}  // namespace
