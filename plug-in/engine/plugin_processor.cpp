/*
 * Runs the plug-in between the host and a pair of external devices: the host's block goes out to
 * the external output, and what the external input delivered comes back in the same block. On the
 * audio thread processBlock leads through run_block to route_block, which pulls the input, pushes
 * the output and then writes the return into the host's buffer. m_mutex covers the routing, and
 * m_loop.mutex is taken inside it for the pull and the push. A raised device-change count makes
 * blocks leave before they touch the devices. The editor is reached through m_events, which
 * m_events_mutex guards.
 */
#include "plug-in/engine/plugin_processor.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "plug-in/engine/bus_layout.h"
#include "plug-in/engine/desktop_utils.h"
#include "plug-in/engine/resampler_library.h"
#include "plug-in/editor/plugin_editor.h"
#include "plug-in/media/record_files.h"
#include "plug-in/engine/shared_data.h"
#include "plug-in/engine/startup_services.h"
#include "shared/finite_samples.h"
#include "shared/lgr.h"
#include "shared/rt_trace.h"

namespace {

// Runs one host callback's work; no exception goes back to the host.
template <class F>
bool guarded(char const* where, F&& work) noexcept {
  // The result is true only when the work ran to its end; processBlock relies on this to discard a
  // block that was abandoned halfway.
  try {
    work();
    return true;
  } catch (std::exception const& e) {
    lgr_err(lgr_area_audio | lgr_area_exception, "plugin_processor_t::%s exception: %s", where, e.what());
  } catch (...) {
    lgr_err(lgr_area_audio | lgr_area_exception, "plugin_processor_t::%s unknown exception", where);
  }
  return false;
}

void clear_channels(juce::AudioBuffer<float>& buffer, int channels, int frames) {
  // AudioBuffer::clear skips a buffer that it already marks as clear.
  for (int c = 0; c < channels; ++c) buffer.clear(c, 0, frames);
}

}  // namespace

juce::AudioProcessor::BusesProperties plugin_processor_t::variant_buses() {
  const auto stereo = juce::AudioChannelSet::stereo();
#if TARNEL_MIDI_VARIANT
  // The sidechain is input bus 0 in this variant, so the layout check and the input channel counts
  // refer to it.
  return BusesProperties().withOutput("Output", stereo, true).withInput("Sidechain", stereo, true);
#else
  return BusesProperties().withInput("Input", stereo, true).withOutput("Output", stereo, true);
#endif
}

plugin_processor_t::plugin_processor_t() : juce::AudioProcessor(variant_buses()) {
  m_host_type = static_cast<int>(juce::PluginHostType().type);

  // Counts every construction of the process and never goes back: the first instance is 0.
  static std::atomic<int64_t> s_plugin_instance{-1};
  // fetch_add returns the value before the addition: the first instance gets -1 + 1 = 0, the
  // second 0 + 1 = 1.
  const int64_t instance = s_plugin_instance.fetch_add(1) + 1;

  m_meter_plugin_in = std::make_shared<mtr::meter_info_t>();
  m_meter_plugin_out = std::make_shared<mtr::meter_info_t>();
  m_meter_ext_out = std::make_shared<mtr::meter_info_t>();
  m_meter_ext_in = std::make_shared<mtr::meter_info_t>();
  // A meter never grows beyond a path's channels, so resizing it on the audio thread never allocates.
  for (auto const& meter : {m_meter_plugin_in, m_meter_plugin_out, m_meter_ext_out, m_meter_ext_in}) {
    meter->channels.reserve(max_path_channels);
  }
  m_recorder = std::make_shared<audio_recorder_t>(this);
  m_player = std::make_shared<audio_player_t>(this);

  // Held to the end of the constructor, so instances created at the same time on different threads
  // take these steps one after another.
  std::lock_guard startup(startup_mutex());
  std::string log_target;
  // Each step has its own guard, so an exception in one is logged and the later ones still run. If
  // this one throws, log_target stays empty.
  guarded("plugin_processor_t", [&] { log_target = run_startup_services(static_cast<uint32_t>(instance)); });
  m_instance = static_cast<uint32_t>(instance);
  // The virtual-device client (given m_input_sink and m_output_sink) and the two resamplers are
  // created here, before the logger takes its new target.
  guarded("plugin_processor_t", [&] {
    m_vdev_client = std::make_shared<vl_tarnel_io_client_t>();
#ifndef _WIN32
    // The message may run after the processor is gone. It therefore carries only a weak token, and
    // the lock fails once the destructor has reset m_alive_token.
    m_vdev_client->set_write_ahead_callback([token = std::weak_ptr<plugin_processor_t*>(m_alive_token)](uint32_t) {
      juce::MessageManager::callAsync([token] {
        if (auto alive = token.lock()) (*alive)->virtual_buffer_changed();
      });
    });
    // A side that started over moved another stretch of the device's time than the other: the
    // FIFOs restart at the device's next cycle, and the loop comes back at its reported delay.
    m_vdev_client->set_resync_callback([this](bool ext_input) { virtual_side_restarted(ext_input); });
#endif
    m_vdev_client->set_audio_callbacks(&m_input_sink, &m_output_sink);
  });
  guarded("plugin_processor_t", [&] { init_logger(log_target); });
  guarded("plugin_processor_t", [&] { resampler_t::set_library_available(resampler_library_present()); });
  guarded("plugin_processor_t", [&] { create_device_manager(); });
#if TARNEL_MIDI_VARIANT
  guarded("plugin_processor_t", [&] {
    midi_devices_connection = std::make_unique<midi_device_list_timer_t>(*m_midi_system, [this] { midi_devices_changed(); });
  });
#endif
}

plugin_processor_t::~plugin_processor_t() {
  // The MIDI device-list listener goes first, then the device manager's subscription, the device
  // callbacks (ad_stop_sync) and the virtual-device client's callbacks.
#if TARNEL_MIDI_VARIANT
  midi_devices_connection.reset();
#endif
  // Comes before the devices are released: a write-ahead message still waiting in the queue now
  // finds an expired token and does nothing.
  m_alive_token.reset();
  guarded("~plugin_processor_t", [&] { release_devices(); });
  report_ext_in_non_finite();
  {
    std::lock_guard lock(m_events_mutex);
    m_events = nullptr;
  }
  // Their threads call back into this processor: they end while all of it is still there.
  m_recorder.reset();
  m_player.reset();
}

const juce::String plugin_processor_t::getName() const {
#if TARNEL_MIDI_VARIANT
  return "Tarnel Instrument";
#else
  return "Tarnel";
#endif
}

bool plugin_processor_t::isBusesLayoutSupported(BusesLayout const& layouts) const {
  // A layout without any bus in a direction counts as disabled there, which has size 0, so bus 0
  // is read only when it exists.
  const juce::AudioChannelSet in = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.inputBuses[0];
  const juce::AudioChannelSet out = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.outputBuses[0];
  const bool ableton = shared::is_ableton(m_host_type, [] { return juce::PluginHostType::getHostPath().toStdString(); });
  return bus_layout::accepted(in.size(), in == out, ableton);
}

// The host owns the returned editor; m_events is only a plain pointer to it, which clear_events
// must remove before the editor dies. If the editor's construction throws, the unique_ptr is never
// filled, m_events stays as it was and the host gets null.
juce::AudioProcessorEditor* plugin_processor_t::createEditor() {
  juce::AudioProcessorEditor* result = nullptr;
  guarded("createEditor", [&] {
    auto editor = std::make_unique<plugin_editor_t>(*this);
    {
      std::lock_guard lock(m_events_mutex);
      m_events = editor.get();
    }
    result = editor.release();
  });
  return result;
}

void plugin_processor_t::clear_events(processor_events_t* events) {
  std::lock_guard lock(m_events_mutex);
  // The comparison protects a newer editor: when an old one signs off after its successor has
  // registered, the successor stays connected.
  if (m_events == events) m_events = nullptr;
}


void plugin_processor_t::getStateInformation(juce::MemoryBlock& dest) {
  guarded("getStateInformation", [&] { write_state(dest); });
}

void plugin_processor_t::setStateInformation(void const* data, int size) {
  guarded("setStateInformation", [&] { load_state(data, size); });
}

// Any value other than source_ext_input selects the output's parameters.
device_parameters_t const& plugin_processor_t::params(source_e source) const {
  return source == source_ext_input ? m_input_params : m_output_params;
}

void plugin_processor_t::prepareToPlay(double sample_rate, int samples_per_block) {
  guarded("prepareToPlay", [&] {
    // A refused change returns before anything is touched, so meters, work buffers and FIFO sides
    // keep their previous setup.
    if (!is_buffer_change_valid()) return;
    mtr::set_num_channels(*m_meter_plugin_in, getTotalNumInputChannels());
    mtr::set_sample_rate(*m_meter_plugin_in, sample_rate);
    mtr::set_num_channels(*m_meter_plugin_out, getTotalNumOutputChannels());
    mtr::set_sample_rate(*m_meter_plugin_out, sample_rate);
    mtr::set_num_channels(*m_meter_ext_in, get_ext_device_channels_num(source_ext_input, false));
    mtr::set_sample_rate(*m_meter_ext_in, get_ext_device_sample_rate(source_ext_input));
    mtr::set_num_channels(*m_meter_ext_out, get_ext_device_channels_num(source_ext_output, false));
    mtr::set_sample_rate(*m_meter_ext_out, get_ext_device_sample_rate(source_ext_output));

    // The work buffers grow here, so that the audio thread never allocates for a block of at most
    // this size.
    const size_t largest = static_cast<size_t>(std::max(samples_per_block, 0)) * max_path_channels;
    m_ext_in_buffer.reserve(largest);
    m_ext_out_buffer.reserve(largest);

    m_player->prepare(samples_per_block, sample_rate);
    if (m_vdev_client) m_vdev_client->reset_positions();
    prepare_fifo_host_sides(sample_rate, samples_per_block);
    // Starting from 0 makes the second block from now re-prime the FIFOs in follow_transport.
    m_block_count = 0;
    // The capacity starts again at the announced size; route_block raises it when the host sends a
    // longer block.
    m_block_capacity = std::max(samples_per_block, 0);
    {
      // While this scope lives, the raised count sends audio blocks out through device_change_gate
      // instead of letting them wait for the resamplers. It closes before the editor is notified.
      device_change_scope_t suspended(m_device_change_count, m_mutex);
      prepare_resamplers_ahead();
    }
    notify([](processor_events_t& e) { e.update_device_gui(); });
  });
}

void plugin_processor_t::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
  juce::ScopedNoDenormals no_denormals;
  // A block that threw may be partly routed, so the whole buffer is silenced rather than handed
  // back in that state.
  if (!guarded("processBlock", [&] { run_block(buffer, midi); })) buffer.clear();
}

void plugin_processor_t::run_block(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
  // Position, time stamp, transport and MIDI are handled ahead of the device gate, so they keep
  // pace with the host even while a device change stops the audio routing.
  const block_position_t position = read_position();
  m_last_block_ms.exchange(juce::Time::getMillisecondCounterHiRes());
  follow_transport(position.playing);
  const int frames = buffer.getNumSamples();
#if TARNEL_MIDI_VARIANT
  run_midi_steps(midi, frames);
#else
  (void)midi;
#endif
  // Tested before the lock so that the audio thread need not wait for a device change that is
  // already under way.
  if (device_change_gate(buffer, frames)) return;
  std::lock_guard lock(m_mutex);
  // A device change raises the count before it takes the mutex: one that began while this block
  // waited for the mutex is seen here.
  if (device_change_gate(buffer, frames)) return;
  route_block(buffer, frames, position.has_position);
}

// Without a play head, or when it gives no position, the result keeps its initial values.
// route_block then skips both the external pull and the push when has_position is false.
plugin_processor_t::block_position_t plugin_processor_t::read_position() {
  block_position_t result;
  if (juce::AudioPlayHead* head = getPlayHead()) {
    if (auto info = head->getPosition()) {
      result.has_position = true;
      result.playing = info->getIsPlaying();
    }
  }
  return result;
}

void plugin_processor_t::follow_transport(bool playing) {
  // Only the change from stopped to playing resets the count. That block sees 0 and passes; the
  // next one sees 1 and re-primes.
  if (playing && !m_was_playing) m_block_count = 0;
  // The second block after prepareToPlay or a transport start starts both FIFOs afresh, once the
  // host's block size has settled.
  if (m_block_count++ == 1 || std::exchange(m_reprime_next_block, false)) {
    // Also reached when a latency measurement set m_reprime_next_block in the previous block: its
    // request is carried out here, before this block reads the external input.
    rt_trace::record(rt_trace::ev_e::reprime, rt_trace::reason_start);
    m_loop.request_reprime();
  }
  m_was_playing = playing;
}

bool plugin_processor_t::device_change_gate(juce::AudioBuffer<float>& buffer, int frames) {
  // The acquire load pairs with the raising of the count. When it is not 0, the input channels are
  // zeroed and the caller must leave the block unrouted.
  if (m_device_change_count.load(std::memory_order_acquire) == 0) return false;
  clear_channels(buffer, std::min(getTotalNumInputChannels(), buffer.getNumChannels()), frames);
  return true;
}

void plugin_processor_t::size_work_buffers(int frames, int ch_in, int ch_out) {
  const size_t in_size = static_cast<size_t>(frames) * static_cast<size_t>(ch_in);
  // Resizing only on a change keeps the usual block free of work here, and within the capacity
  // reserved by prepareToPlay a resize does not allocate.
  if (m_ext_in_buffer.size() != in_size) {
    m_ext_in_buffer.resize(in_size);
    mtr::set_num_channels(*m_meter_ext_in, ch_in);
  }
  const size_t out_size = static_cast<size_t>(frames) * static_cast<size_t>(ch_out);
  if (m_ext_out_buffer.size() != out_size) {
    m_ext_out_buffer.resize(out_size);
    mtr::set_num_channels(*m_meter_ext_out, ch_out);
  }
  // Channels lie one after another: with 256 frames, channel 1 starts at sample 256. The pointers
  // are set for every block because an equal total can be split differently: 2 channels of 256 and
  // 1 of 512 both hold 512 samples.
  for (int c = 0; c < ch_in; ++c) m_ext_in_ptrs[c] = m_ext_in_buffer.data() + static_cast<size_t>(c) * static_cast<size_t>(frames);
  for (int c = 0; c < ch_out; ++c) m_ext_out_ptrs[c] = m_ext_out_buffer.data() + static_cast<size_t>(c) * static_cast<size_t>(frames);
}

// Called with m_mutex held. The input is pulled before the output is pushed, since a latency
// measurement inside send_ext_output examines the input of this same block.
void plugin_processor_t::route_block(juce::AudioBuffer<float>& buffer, int frames, bool has_position) {
  const int inputs = std::min(getTotalNumInputChannels(), buffer.getNumChannels());
  const int outputs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
  const int ch_in = std::clamp(get_ext_device_channels_num(source_ext_input, false), 0, max_path_channels);
  const int ch_out = std::clamp(get_ext_device_channels_num(source_ext_output, false), 0, max_path_channels);
  size_work_buffers(frames, ch_in, ch_out);
  m_block_capacity = std::max(m_block_capacity, frames);

  // Muting comes before the meter and the send, so both see silence instead of the host's signal.
  if (daw_input_mute.load(std::memory_order_relaxed) && inputs > 0) clear_channels(buffer, inputs, frames);
  mtr::update_meters(*m_meter_plugin_in, buffer.getArrayOfReadPointers(), inputs, 0, frames);

  // From the external input's pull to the external output's push, no re-prime of the pair may run
  // on a device thread: it would move the loop's delay by a block.
  std::unique_lock loop(m_loop.mutex);
  if (!m_input_params.is_none() && has_position && ch_in > 0) {
    ext_input_step(frames, ch_in);
    // The device's samples (feeder or virtual device) enter the host's mix here.
    m_ext_in_non_finite.add(shared::zero_non_finite(m_ext_in_buffer.data(), m_ext_in_buffer.size()));
  }

  if (!m_output_params.is_none()) send_ext_output(buffer, frames, ch_out, has_position);

  // Pull and push are done, so device threads may re-prime again; metering, mixing and recording
  // below need no lock on the pair.
  loop.unlock();
  const bool input_none = m_input_params.is_none();
  if (!input_none && has_position) return_ext_input(buffer, frames, ch_in);

  const bool in_mute = external_input_mute.load(std::memory_order_relaxed);
  // Without local thru, a missing or muted external input must give silence; otherwise the host's
  // own input would remain in the buffer and come out as output.
  if (!local_path_thru.load(std::memory_order_relaxed) && outputs > 0 && (input_none || in_mute)) {
    clear_channels(buffer, outputs, frames);
  }
  mtr::update_meters(*m_meter_plugin_out, buffer.getArrayOfReadPointers(), outputs, 0, frames);
}

// Called with m_loop.mutex held, after the external input was pulled into the work buffer.
void plugin_processor_t::send_ext_output(juce::AudioBuffer<float>& buffer, int frames, int ch_out, bool has_position) {
  const int inputs = std::min(getTotalNumInputChannels(), buffer.getNumChannels());
  if (m_measure.armed()) {
    // The measurement writes its silence and pulses into the host's buffer, from where the copy
    // below sends them out as ordinary input. The restart count is read after the pull, so it
    // includes a restart the pull may have caused.
    const latency_measure_t::block_t block{buffer.getArrayOfWritePointers(), inputs, frames,
                                           m_ext_in_buffer.empty() ? nullptr : m_ext_in_ptrs[0],
                                           m_loop.restart_count()};
    const latency_measure_t::hooks_t hooks{
        [] { return juce::Time::getMillisecondCounterHiRes(); }, [this] { m_reprime_next_block = true; },
        [this](int result) {
          // The editor's timer picks it up: no lock, allocation or message from this thread.
          m_measurement_value.store(result);
          // The value is stored first and the flag released after it, so a reader that acquires
          // the flag as true also sees the result.
          m_measurement_done.store(true, std::memory_order_release);
        }};
    m_measure.step(block, hooks);
  }
  // Both states are read once per block. If the player stopped between two channels, a second
  // reading could mix its audio with the host's input.
  const bool muted = external_output_mute.load(std::memory_order_relaxed);
  const bool playing = m_player->is_playing();
  // While the player plays, its file's audio goes out instead of the host input; muting silences both.
  if (playing) play_records(m_ext_out_ptrs, static_cast<unsigned>(ch_out), static_cast<unsigned>(frames));
  // Every channel ends up filled: by the player, by the host or with zeros. With 4 device channels
  // and 2 inputs, channels 0 and 1 are copied and 2 and 3 are silent; muting zeroes all four, over
  // the player's audio too.
  for (int c = 0; c < ch_out; ++c) {
    if (!muted && playing) continue;
    if (!muted && c < inputs) {
      std::copy_n(buffer.getReadPointer(c), frames, m_ext_out_ptrs[c]);
    } else {
      std::fill_n(m_ext_out_ptrs[c], frames, 0.0f);
    }
  }
  // The meter follows the prepared signal even when the missing position keeps it from being sent.
  mtr::update_meters(*m_meter_ext_out, m_ext_out_ptrs, ch_out, 0, frames);
  if (has_position) ext_output_step(frames, ch_out);
}

void plugin_processor_t::return_ext_input(juce::AudioBuffer<float>& buffer, int frames, int ch_in) {
  const int outputs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
  if (external_input_mute.load(std::memory_order_relaxed)) {
    // The work buffer itself is zeroed, so the meter and the recorder below also get silence while
    // muted.
    std::fill(m_ext_in_buffer.begin(), m_ext_in_buffer.end(), 0.0f);
  } else if (!local_path_thru.load(std::memory_order_relaxed)) {
    // Outputs beyond the device's channels are cleared, or the host's input would stay in them: a
    // mono device on a stereo output fills channel 0 and silences channel 1.
    for (int c = 0; c < outputs; ++c) {
      if (c < ch_in) {
        buffer.copyFrom(c, 0, m_ext_in_ptrs[c], frames);
      } else {
        buffer.clear(c, 0, frames);
      }
    }
  }
  // Reached with local thru as well: the host's buffer then stays untouched, but the external
  // input is still metered and recorded.
  mtr::update_meters(*m_meter_ext_in, m_ext_in_ptrs, ch_in, 0, frames);
  m_recorder->record_block(m_ext_in_ptrs, ch_in, frames, getSampleRate());
}

void plugin_processor_t::update_records(juce::String const& name) {
  notify([&](processor_events_t& e) { e.update_records(name, false); });
}

juce::File plugin_processor_t::get_record_file() { return record_file_next(); }

void plugin_processor_t::update_playhead(std::string const&) {}

void plugin_processor_t::draw_audio_thumbnails(thumbnail_buffer_t* window) {
  notify([&](processor_events_t& e) {
    // A null window is passed on as an empty thumbnail, so the listener gets a valid reference in
    // either case.
    e.draw_wave_form(window != nullptr ? *window : thumbnail_buffer_t{{}, 0});
  });
}

void plugin_processor_t::recorder_player_state_changed() {
  notify([](processor_events_t& e) { e.recorder_player_state_changed(false); });
}

void plugin_processor_t::play_records(float** channels, unsigned num_channels, unsigned num_frames) {
  m_player->play_block(channels, num_channels, num_frames, m_play_buffer);
}

// Does nothing in the variant without MIDI, which has no m_midi to forward the clock to.
void plugin_processor_t::on_midi_clock_event() {
#if TARNEL_MIDI_VARIANT
  m_midi.on_midi_clock_event();
#endif
}

#if TARNEL_MIDI_VARIANT
void plugin_processor_t::set_midi_output_device(std::string const& name) { m_midi.set_midi_output_device(name); }

void plugin_processor_t::set_midi_sync(bool on) { m_midi.set_midi_sync(on); }

void plugin_processor_t::run_midi_steps(juce::MidiBuffer& midi, int frames) {
  const midi_host_position_t pos = midi_read_position(getPlayHead());
  // The audio thread only raises a flag for a changed tempo; it does not notify the editor from
  // here.
  if (m_midi.follow_host_tempo(pos.tempo)) m_tempo_changed.store(true, std::memory_order_release);
  const double rate = getSampleRate();
  // Must precede the forwarding, which needs the timeline position this step returns for the
  // block.
  const int64_t cur = midi_timeline_step(m_midi.timeline, pos, frames, rate, getBlockSize(), m_midi_system->now_ms(),
                                         ms_last_smp_counter);
  midi_forward_buffer(m_midi, midi, cur, frames, rate);
}

void plugin_processor_t::midi_devices_changed() {
  // m_midi takes in the new list before the editor is told to refresh its own.
  m_midi.device_list_changed();
  notify([](processor_events_t& e) { e.update_midi_dev_list(); });
}
#endif
