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

#include "plug-in/devices/audio_devices.h"
#include "plug-in/media/audio_player.h"
#include "plug-in/media/audio_recorder.h"
#include "plug-in/engine/child_window_pos.h"
#include "plug-in/engine/device_parameters.h"
#include "plug-in/engine/ext_loop.h"
#include "plug-in/engine/latency_measure.h"
#include "plug-in/midi/mc_generator.h"
#include "plug-in/engine/resampler.h"
#include "plug-in/engine/meter.h"
#include "plug-in/engine/processor_events.h"
#include "shared/non_finite_tally.h"

class vl_tarnel_io_client_t;

#ifndef TARNEL_MIDI_VARIANT
#error "TARNEL_MIDI_VARIANT must be 0 or 1"
#endif

#if TARNEL_MIDI_VARIANT
#include "plug-in/midi/midi_port_juce.h"
#include "plug-in/midi/processor_midi.h"
#endif

class plugin_processor_t : public juce::AudioProcessor,
                           public audio_recorder_helper_t,
                           public audio_player_helper_t,
                           public mc_event_sink_it,
                           public audio_device_change_it {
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
  // The host buffer-change guard, asked first by prepareToPlay, which prepares nothing while it
  // answers false. It would hold a preparation back while a restore of the virtual device's buffer
  // size is pending; that size is never recorded (it stays 0), so no restore is ever armed and the
  // guard lets every preparation run, whatever `m_buffer_change` holds. [host thread]
  bool is_buffer_change_valid() const { return true; }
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
  // `whole_device` false limited to the path's selection. [any thread] cached values only.
  int get_ext_device_channels_num(source_e source, bool whole_device) const;
  // The path's device rate: 0.0 for "None" and while no device answers for the name.
  // [any thread] cached values only.
  double get_ext_device_sample_rate(source_e source) const;

  // External devices (plugin_processor.devices.cpp). [message thread, or the host's thread while
  // restoring a state chunk] unless marked: these make requests to the feeder.
  void set_ext_device(source_e source, std::vector<std::string> items);
  bool set_audio_device(std::string const& name, bool input);
  // Starts the path's device chosen by name afresh, inside the road's suspension; under the
  // configuration lock.
  void reopen_device(bool input);
  void prepare_to_play_input_device(int samples_per_block, double sample_rate);
  void prepare_to_play_output_device(int samples_per_block, double sample_rate);
  void set_ext_device_buffer_size(source_e source, int size);
  // [audio thread] inside the processor mutex; never blocks beyond a FIFO's lock, never allocates.
  void device_samples_processing(source_e source, float** buffers, int channels, int frames, long long);
  // [delivery thread] a path whose device left the list reads as gone; one whose device chosen by
  // name is listed again reopens it.
  void audio_device_list_changed(std::shared_ptr<adm_cx_t> const& adm) override;
  void audio_device_changed(std::shared_ptr<adm_cx_t> const& adm, std::shared_ptr<ad_cx_t> const& device,
                            unsigned ch_flags) override;

  std::vector<std::string> get_audio_device_names(bool input);
  std::string get_cur_audio_device_name(bool input);
  int get_cur_audio_device_num_channels(bool input);
  double get_cur_audio_device_sample_rate(bool input);
  int get_cur_audio_device_latency(bool input);
  std::vector<std::string> get_ext_device_name(source_e source, bool decorate) const;
  std::vector<int> get_ext_device_buffer_sizes(source_e source);
  int get_ext_device_buffer_size(source_e source);

  // Latency (plugin_processor.devices.cpp): stores the user's figure and reports.
  void set_user_latency(int value);
  // The editor's delay field of a path: the path's FIFO delay, its side latency and the report.
  // Nothing happens when the value is unchanged. [message thread]
  void set_path_delay(source_e source, int value);
  // What goes to the host now.
  int reported_latency() const;
  // [message thread] The editor's "Measure" button.
  void arm_measurement() { m_measure.arm(); }
  int measurement_result() const { return m_measure.result(); }
  bool measurement_armed() const { return m_measure.armed(); }
  // A measurement that ended, or a tempo the host changed, since the last call; the audio thread
  // only sets atomics, the editor's timer takes them. [message thread]
  bool take_measurement_result(int& frames) {
    if (!m_measurement_done.exchange(false, std::memory_order_acquire)) return false;
    frames = m_measurement_value.load();
    return true;
  }
  bool take_tempo_changed() { return m_tempo_changed.exchange(false, std::memory_order_acquire); }
  int input_side_latency() const { return m_input_side_latency.load(); }
  int output_side_latency() const { return m_output_side_latency.load(); }

  // Written by the editor on the message thread, read by the road and the latency report.
  std::atomic<int> user_latency{0};
  std::atomic<bool> user_latency_used{false};
  std::atomic<int> input_delay{0};
  std::atomic<int> output_delay{0};

  // The device-side transfers of one path, registered by plain pointer with a device.
  template <bool input>
  struct audio_callback_sink_t final : audio_callback_it {
    explicit audio_callback_sink_t(plugin_processor_t* p) : processor(p) {}
    // [device thread] never blocks beyond the FIFO's shared lock, never allocates.
    void process_block(audio_callback_cx_t* cx) override;
    plugin_processor_t* processor;
  };

  // The recorder's owner: the list of recordings changed (from the recorder's thread or the
  // message thread), and the file to record into next.
  void update_records(juce::String const& name) override;
  juce::File get_record_file() override;
  // The player's owner.
  void update_playhead(std::string const& text) override;
  void draw_audio_thumbnails(thumbnail_buffer_t* window) override;
  // The player's and the recorder's: either changed its state.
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
  // The system's MIDI outputs, for the editor's menu. [message thread]
  std::vector<midi_port_info_t> midi_outputs() { return m_midi_system->outputs(); }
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
  // The editor's pop-up windows that were open when it closed; the next editor opens them again.
  // [message thread]
  std::vector<child_window_pos_t> m_saved_windows;

  // Written by the editor's switches on the message thread, read once per block by the road.
  std::atomic<bool> daw_input_mute{false};       // silence the host input
  std::atomic<bool> external_input_mute{false};  // silence the external input
  std::atomic<bool> external_output_mute{false};  // silence the external output
  std::atomic<bool> local_path_thru{false};      // host input to host output instead of the external input

  // The processor mutex: held by the audio thread for the road of a block.
  std::mutex m_mutex;

 protected:
  // The one door of device configuration: every choice, restore, buffer-size request and feeder
  // change event holds it from its first look at a path to its last step, so that a change event
  // never restarts a callback on a device that a switch has just stopped. Recursive because a
  // choice prepares the path's FIFO on the way. Never taken by the audio or device threads; lock
  // order: this, then the processor mutex, then a FIFO lock.
  std::recursive_mutex m_config_mutex;

 protected:
  int m_host_type = 0;  // juce::PluginHostType at construction; read by isBusesLayoutSupported
  // Greater than zero while a device change is in progress: the road then outputs silence.
  std::atomic<int> m_device_change_count{0};
  device_parameters_t m_input_params;   // the external input path
  device_parameters_t m_output_params;  // the external output path

  // A path's device-manager device as the other threads see it. The weak pointer is for the
  // configuring threads only, under a lock held for a copy or an assignment; device threads compare
  // their caller with `raw`, the audio thread reads the cached figures.
  enum class device_kind_e : int { none, feeder, virtual_device };
  struct ext_device_t {
    mutable std::mutex lock;
    std::weak_ptr<ad_cx_t> weak;
    std::atomic<ad_cx_t const*> raw{nullptr};
    std::atomic<device_kind_e> kind{device_kind_e::none};
    std::atomic<int> inputs{0};
    std::atomic<int> outputs{0};
    std::atomic<double> rate{0.0};

    std::shared_ptr<ad_cx_t> get() const;
    void set(std::shared_ptr<ad_cx_t> const& device);
    // Reads the device's channel counts and rate into the cache (requests to the feeder).
    void refresh();
    // The device left the manager's list: no channels and no rate until the path chooses again.
    void gone();
  };
  ext_device_t m_input_device;
  ext_device_t m_output_device;
  // The last buffer-size request for an external device: what the host buffer-change guard judges
  // a preparation against. [config mutex]
  struct buffer_change_t {
    bool waiting = false;      // a restore of `saved_size` is pending
    bool verdict = true;       // no change since the last restore
    int saved_size = 0;        // the buffer size a restore brings back
    bool input = false;        // the path of the last change: true for the external input
    int64_t time_ms = 0;       // wall-clock milliseconds since 1970 of the last change
  };
  buffer_change_t m_buffer_change;
  audio_callback_sink_t<true> m_input_sink{this};
  audio_callback_sink_t<false> m_output_sink{this};
  std::shared_ptr<adm_cx_t> m_adm;
  // The virtual device's client: its sinks are m_input_sink and m_output_sink; released after the
  // device callbacks, before the manager's subscription.
  std::shared_ptr<vl_tarnel_io_client_t> m_vdev_client;
  std::atomic<int> m_input_side_latency{0};
  // The host's rate and block at the last prepareToPlay, for sizing the FIFOs' host sides. [config mutex]
  double m_fifo_host_rate = 0.0;
  int m_fifo_block = 0;
  std::atomic<int> m_output_side_latency{0};
  resampler_t m_resampler_in{resampler_dir_e::device_to_host};
  resampler_t m_resampler_out{resampler_dir_e::host_to_device};
  bool m_resampler_in_active = false;
  bool m_resampler_out_active = false;
  // What the report adds for a side whose device rate differs from the host's: the resampler's
  // delay in host frames and the factor that turns the side's device frames into host frames.
  // Written by the configuring threads, read by any.
  struct resampled_side_t {
    bool active = false;
    double host_per_device = 1.0;
    double delay = 0.0;
  };
  struct resampled_sides_t {
    resampled_side_t input;
    resampled_side_t output;
  };
  struct resampled_key_t {
    double device_rate = 0.0;
    double host_rate = 0.0;
    int block = 0;
    double delay = 0.0;
  };
  mutable std::mutex m_resampled_sides_mutex;  // guards the three below; never taken on the audio thread
  resampled_key_t m_resampled_key_in;
  resampled_key_t m_resampled_key_out;
  resampled_sides_t m_resampled_sides;
  latency_measure_t m_measure;
  bool m_reprime_next_block = false;  // [audio thread] set by a starting measurement

  ext_loop_t m_loop{m_input_params, m_output_params};  // both paths' audio and re-priming
  // Guards the delayed editor refreshes against the processor's end: they hold it weakly.
  std::shared_ptr<plugin_processor_t*> m_alive_token = std::make_shared<plugin_processor_t*>(this);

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
  device_parameters_t& params(source_e source);
  ext_device_t& device(bool input) { return input ? m_input_device : m_output_device; }
  // The virtual device: 2 channels each way at the rate last read from it while its shared memory
  // is usable.
  bool vdev_ready() const;
  double vdev_rate(bool input) const;  // the virtual device's rate for the external input or output
  // The device-side buffer the virtual paths' FIFOs are sized for: the device's buffer as last
  // seen, at least 512.
  int vdev_fifo_buffer() const;

  // Devices (plugin_processor.devices.cpp).
  void create_device_manager();
  void release_devices();
  void prepare_fifo_host_sides(double sample_rate, int samples_per_block);
  // fifo_host_frames for the host's last prepared block and the path's present device. [config mutex]
  int fifo_host_block(bool input) const;
  // [config mutex and the FIFO's lock] The host side sized for the device's present rate, then the
  // FIFO's sizes recomputed when both of its sides are configured.
  void update_fifo_sizes(device_parameters_t& p, bool input);
  // Recomputes the resampled sides' figures, then reports. [configuring threads]
  void report_latency();
  // [message thread] the virtual device's buffer changed: the device sides of the virtual paths'
  // FIFOs and the report follow it.
  void virtual_buffer_changed();
  void update_resampled_sides();
  void refresh_gui_later();
  // [audio thread] One direction's conversion and FIFO step for a block of `frames`.
  void ext_input_step(int frames, int ch_in);
  void ext_output_step(int frames, int ch_out);
  // [configuring threads, inside a device change scope] Makes now the converters that the next
  // block's steps will ask for, so that the audio thread finds them made.
  void prepare_resamplers_ahead();
  void update_loop_shared();
  // [sink_thread] the virtual device's client started a side over: that path's FIFO, or the pair,
  // restarts, while the path is the virtual device's.
  void virtual_side_restarted(bool ext_input);
  // One log line for the non-finite samples of the external input's stream that ended (a device
  // switch, the end of the processor). [configuring threads]
  void report_ext_in_non_finite();
  // The state chunk (plugin_processor.state.cpp).
  void write_state(juce::MemoryBlock& dest);
  void load_state(void const* data, int size);
  // Calls `f` with the editor's listener when an editor exists, under the listener's mutex.
  template <class F>
  void notify(F&& f) {
    std::lock_guard lock(m_events_mutex);
    if (m_events != nullptr) f(*m_events);
  }

  std::mutex m_events_mutex;  // guards m_events against the editor's destruction
  processor_events_t* m_events = nullptr;

  std::vector<float> m_play_buffer;    // file channels of the player that the external output has no place for
  std::vector<float> m_ext_in_buffer;   // planar external input of one block at the host rate
  std::vector<float> m_ext_out_buffer;  // planar signal for the external output at the host rate
  float* m_ext_in_ptrs[max_path_channels] = {};
  shared::non_finite_tally_t m_ext_in_non_finite;  // [audio thread] adds
  float* m_ext_out_ptrs[max_path_channels] = {};

  std::atomic<double> m_last_block_ms{0.0};
  std::atomic<bool> m_measurement_done{false};  // [audio thread] sets, the editor's timer clears
  std::atomic<int> m_measurement_value{0};
  std::atomic<bool> m_tempo_changed{false};
  bool m_was_playing = false;
  int m_block_count = 0;  // blocks since the last prepareToPlay or transport start
  // [audio thread] The longest block since prepareToPlay (at least the prepared size): what the
  // resamplers are made for. A host that splits its blocks sends shorter ones, and a converter made
  // again at every change of length would keep the path in its priming silence.
  int m_block_capacity = 0;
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

template <>
void plugin_processor_t::audio_callback_sink_t<true>::process_block(audio_callback_cx_t* cx);
template <>
void plugin_processor_t::audio_callback_sink_t<false>::process_block(audio_callback_cx_t* cx);
