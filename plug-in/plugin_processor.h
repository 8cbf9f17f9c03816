#pragma once
// plugin_processor_t: the plug-in's audio processor, created by the host wrapper through
// createPluginFilter, run by the host's audio thread once per block, destroyed with the instance.
//
// The two variants come from this one source: TARNEL_MIDI_VARIANT 1 is "Tarnel Instrument" (buses
// "Output" and "Sidechain", MIDI in and out), 0 is "Tarnel" (buses "Input" and "Output").
//
// Threads: construction, destruction, createEditor and the editor run on the message thread;
// prepareToPlay on a host thread, never during processBlock; processBlock on the audio thread,
// where it never allocates at a steady block size and waits only on the processor mutex, which
// other threads hold for short steps only. No exception leaves a host callback.
//
// The device paths (FIFOs, resamplers, device manager, virtual-device client), the recorder, the
// player, the latency measurement and the MIDI clock plug into the marked places of the road.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plug-in/audio_player.h"
#include "plug-in/audio_recorder.h"
#include "plug-in/device_parameters.h"
#include "plug-in/mc_generator.h"
#include "plug-in/meter.h"
#include "plug-in/processor_events.h"

#ifndef TARNEL_MIDI_VARIANT
#error "TARNEL_MIDI_VARIANT must be 0 or 1"
#endif

#if TARNEL_MIDI_VARIANT
#include "plug-in/midi_port_juce.h"
#include "plug-in/processor_midi.h"
#endif

class plugin_processor_t : public juce::AudioProcessor,
                           public audio_recorder_helper_t,
                           public audio_player_helper_t,
                           public mc_event_sink_it {
 public:
  // A path carries at most this many channels through the resampler and the meters.
  static constexpr int max_path_channels = 16;

  plugin_processor_t();
  ~plugin_processor_t() override;

  plugin_processor_t(plugin_processor_t const&) = delete;
  plugin_processor_t& operator=(plugin_processor_t const&) = delete;

  const juce::String getName() const override;
  bool acceptsMidi() const override { return TARNEL_MIDI_VARIANT != 0; }
  bool producesMidi() const override { return TARNEL_MIDI_VARIANT != 0; }
  double getTailLengthSeconds() const override { return 0.0; }
  bool hasEditor() const override { return true; }
  int getNumPrograms() override { return 1; }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int) override {}
  const juce::String getProgramName(int) override { return {}; }
  void changeProgramName(int, juce::String const&) override {}
  void releaseResources() override {}
  void processorLayoutsChanged() override {}

  void prepareToPlay(double sample_rate, int samples_per_block) override;
  // [audio thread]
  void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
  using juce::AudioProcessor::processBlock;
  void getStateInformation(juce::MemoryBlock& dest) override;
  void setStateInformation(void const* data, int size) override;
  juce::AudioProcessorEditor* createEditor() override;
  bool isBusesLayoutSupported(BusesLayout const& layouts) const override;

  // The editor's destructor calls this first: after it returns, no engine notification reaches
  // `events` any more. [message thread]
  void clear_events(processor_events_t* events);

  // The path's channel count: 0 for "None" and while no device answers for the name; with
  // `whole_device` false limited to the path's selection.
  int get_ext_device_channels_num(source_e source, bool whole_device) const;
  // The path's device rate: 0.0 for "None" and while no device answers for the name.
  double get_ext_device_sample_rate(source_e source) const;

  // The recorder's owner: the list of recordings changed (from the thread that stopped it, with
  // m_mutex held), and the file to record into next.
  void update_records(juce::String const& name) override;
  juce::File get_record_file() override;
  // The player's owner.
  void update_playhead(std::string const& text) override;
  void draw_audio_thumbnails(thumbnail_buffer_t* window) override;
  void recorder_player_state_changed() override;
  // The player's audio for the external output, at the host rate. [audio thread] while it plays.
  void play_records(float** channels, unsigned num_channels, unsigned num_frames);

  // [clock thread] one timing-clock byte to the open MIDI output; nothing in the plain variant.
  void on_midi_clock_event() override;

#if TARNEL_MIDI_VARIANT
  // The editor's MIDI output menu, the state restore and the device-list watcher. [message thread]
  void set_midi_output_device(std::string const& name);
  // The editor's "midi_sync_to_host" switch. [message thread]
  void set_midi_sync(bool on);
  // The MIDI output, its clock and their settings (the editor's tempo field, the state chunk).
  processor_midi_t& midi() { return m_midi; }
#endif

  uint32_t instance() const { return m_instance; }
  // The high-resolution millisecond counter at the start of the last block; 0 before the first.
  double last_block_ms() const { return m_last_block_ms.load(std::memory_order_relaxed); }

  std::shared_ptr<mtr::meter_info_t> m_meter_plugin_in;
  std::shared_ptr<mtr::meter_info_t> m_meter_plugin_out;
  std::shared_ptr<mtr::meter_info_t> m_meter_ext_out;
  std::shared_ptr<mtr::meter_info_t> m_meter_ext_in;
  std::shared_ptr<audio_player_t> m_player;
  std::shared_ptr<audio_recorder_t> m_recorder;

  // Written by the editor's switches on the message thread, read once per block by the road.
  std::atomic<bool> daw_input_mute{false};       // silence the host input
  std::atomic<bool> external_input_mute{false};  // silence the external input
  std::atomic<bool> external_output_mute{false};  // silence the external output
  std::atomic<bool> local_path_thru{false};      // host input to host output instead of the external input

  // The processor mutex: held by the audio thread for the road of a block.
  std::mutex m_mutex;

 protected:
  int m_host_type = 0;  // juce::PluginHostType at construction; read by isBusesLayoutSupported
  // Greater than zero while a device change is in progress: the road then outputs silence.
  std::atomic<int> m_device_change_count{0};
  device_parameters_t m_input_params;   // the external input path
  device_parameters_t m_output_params;  // the external output path

 private:
  struct block_position_t {
    bool has_position = false;
    bool playing = false;
  };

  static BusesProperties variant_buses();

  // The road of one block, step by step. [audio thread]
  void run_block(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
  block_position_t read_position();
  void follow_transport(bool playing);
  bool device_change_gate(juce::AudioBuffer<float>& buffer, int frames);
  void route_block(juce::AudioBuffer<float>& buffer, int frames, bool has_position);
  void size_work_buffers(int frames, int ch_in, int ch_out);
  void send_ext_output(juce::AudioBuffer<float>& buffer, int frames, int ch_out, bool has_position);
  void return_ext_input(juce::AudioBuffer<float>& buffer, int frames, int ch_in);
#if TARNEL_MIDI_VARIANT
  // Tempo follow, position tracking and the scheduling of the block's MIDI. [audio thread]
  void run_midi_steps(juce::MidiBuffer& midi, int frames);
  // The system's MIDI outputs changed. [message thread]
  void midi_devices_changed();
#endif

  device_parameters_t const& params(source_e source) const;
  // Calls `f` with the editor's listener when an editor exists, under the listener's mutex.
  template <class F>
  void notify(F&& f);

  std::mutex m_events_mutex;  // guards m_events against the editor's destruction
  processor_events_t* m_events = nullptr;

  std::vector<float> m_play_buffer;    // file channels of the player that the external output has no place for
  std::vector<float> m_ext_in_buffer;   // planar external input of one block at the host rate
  std::vector<float> m_ext_out_buffer;  // planar signal for the external output at the host rate
  float* m_ext_in_ptrs[max_path_channels] = {};
  float* m_ext_out_ptrs[max_path_channels] = {};

  std::atomic<double> m_last_block_ms{0.0};
  bool m_was_playing = false;
  int m_block_count = 0;  // blocks since the last prepareToPlay or transport start
  uint32_t m_instance = 0;

#if TARNEL_MIDI_VARIANT
  // The free-running stopped-transport position shared by every instance.
  static inline std::atomic<int64_t> ms_last_smp_counter{0};
  std::unique_ptr<midi_system_it> m_midi_system = midi_system_factory()();
  // Destroyed before the other members: it stops the clock thread, then closes the output.
  processor_midi_t m_midi{*m_midi_system, this};
  std::unique_ptr<midi_device_list_timer_t> midi_devices_connection;
#endif
};
