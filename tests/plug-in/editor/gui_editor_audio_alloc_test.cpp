// With an open editor, the audio thread allocates nothing when a measurement ends and while the
// host ramps its tempo with the MIDI clock following it: both results reach the editor through
// atomics that its timer reads.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "tests/plug-in/editor/editor_test_env.h"
#include "plug-in/feeder_client/adc.subprocess.h"
#include "tests/plug-in/editor/editor_shot_state.h"
#include "tests/processor_fixture.h"

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
  g_allocations = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  t_counting = true;
  while (p.measurement_armed() && std::chrono::steady_clock::now() < until) {
    buffer.clear();
    p.processBlock(buffer, midi);
    t_counting = false;
    std::this_thread::sleep_for(std::chrono::microseconds(5333));  // about the block's own time
    t_counting = true;
  }
  t_counting = false;
  ASSERT_FALSE(p.measurement_armed()) << p.get_ext_device_name(source_ext_output, false)[0] << " channels "
                                      << p.get_ext_device_channels_num(source_ext_output, false);
  EXPECT_EQ(g_allocations.load(), 0);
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
  g_allocations = 0;
  t_counting = true;
  for (int b = 0; b < 200; ++b) {
    head.bpm = 100.0 + b * 0.5;
    buffer.clear();
    midi.clear();
    p.processBlock(buffer, midi);
  }
  t_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  for (int i = 0; i < 10; ++i) editor_test::pump(20);
  EXPECT_EQ(ed->components.midi_clock.getText(), juce::String(100.0 + 199 * 0.5, 1));
  EXPECT_FALSE(ed->components.midi_clock.isEnabled());
#endif
  ed.reset();
}

}  // namespace
