// The state chunk: what the host saves and restores of one instance.

#include <cstdio>
#include <typeinfo>
#include <utility>
#include <vector>

#include "plug-in/engine/plugin_processor.h"
#include "plug-in/engine/state_chunk.h"
#include "plug-in/engine/state_settings.h"
#include "shared/lgr.h"

using nlohmann::json;

// Builds one flat JSON object from the live settings, then encodes it as text. load_state reads
// these settings back, so a key renamed here without the matching change on the reading side no
// longer restores from sessions saved earlier.
void plugin_processor_t::write_state(juce::MemoryBlock& dest) {
  lgr_msg(lgr_area_audio, "\n%d %p plugin_processor_t::getStateInformation\n", static_cast<int>(m_instance),
          static_cast<void*>(this));
  json state = json::object();
  state["daw_input_mute"] = daw_input_mute.load();
  state["external_input_mute"] = external_input_mute.load();
  state["external_output_mute"] = external_output_mute.load();
  state["local_path_thru"] = local_path_thru.load();
  // Both paths share five field names and differ only by prefix: with input true, dev_name is
  // stored as "ext_input_dev_name", with false as "ext_output_dev_name".
  for (bool input : {true, false}) {
    device_parameters_t const& p = input ? m_input_params : m_output_params;
    const std::string prefix = input ? "ext_input_" : "ext_output_";
    state[prefix + "api_name"] = p.api_name;
    state[prefix + "dev_buff_size"] = p.dev_buff_size;
    state[prefix + "dev_ch_type"] = p.dev_ch_type;
    state[prefix + "dev_channels"] = p.dev_channels;
    state[prefix + "dev_name"] = p.dev_name;
  }
  state["input_delay"] = input_delay.load();
#if TARNEL_MIDI_VARIANT
  state["midi_clock"] = m_midi.clock();
  state["midi_output_device"] = m_midi.output_device();
  state["midi_sync_to_host"] = m_midi.sync_to_host();
#endif
  state["output_delay"] = output_delay.load();
  state["user_latency"] = user_latency.load();
  state["user_latency_used"] = user_latency_used.load();
  const std::string chunk = state_chunk::encode(state);
  // Replaces whatever the host's block held; size() leaves out the terminating null, so the
  // chunk's end is known only from the block's length.
  dest.replaceAll(chunk.data(), chunk.size());
}

// Works in three stages: extract and parse the text, read it into a settings value beside a
// snapshot of the present state, then apply that value. A refused chunk changes no setting but
// still reaches the notification at the end.
void plugin_processor_t::load_state(void const* data, int size) {
  lgr_msg(lgr_area_audio, "\n%d %p plugin_processor_t::setStateInformation\n", static_cast<int>(m_instance),
          static_cast<void*>(this));
  const state_chunk::text_t chunk = state_chunk::extract(data, size);
  if (chunk.refused) {
    std::fprintf(stderr, "processor_recv_t::setStateInformation - cannot restore informat too long data (invalid ?): %llu\n",
                 static_cast<unsigned long long>(chunk.length));
  } else {
    try {
      // Every key is read and checked before anything changes: a chunk refused at its last key
      // leaves the processor as it was, never a path named but not started.
      const json o = state_chunk::parse_object(chunk.text);
      state_chunk::settings_t current;
      current.daw_input_mute = daw_input_mute;
      current.external_input_mute = external_input_mute;
      current.external_output_mute = external_output_mute;
      current.local_path_thru = local_path_thru;
      state_chunk::open_device_t open[2];
      for (bool input : {true, false}) {
        device_parameters_t const& p = input ? m_input_params : m_output_params;
        // Index 0 is the external input and 1 the external output, in `paths` and `open` alike;
        // the applying loop below relies on the same mapping.
        state_chunk::path_settings_t& c = current.paths[input ? 0 : 1];
        c.dev_name = p.dev_name;
        c.api_name = p.api_name;
        c.buff_size = p.dev_buff_size;
        open[input ? 0 : 1] = {get_cur_audio_device_name(input), get_cur_audio_device_num_channels(input)};
      }
      current.user_latency_used = user_latency_used;
      current.user_latency = user_latency;
      current.input_delay = input_delay;
      current.output_delay = output_delay;
#if TARNEL_MIDI_VARIANT
      current.midi_clock = m_midi.clock();
      current.midi_output_device = m_midi.output_device();
      current.midi_sync_to_host = m_midi.sync_to_host();
#endif
      std::vector<std::string> clamped;
      const state_chunk::settings_t s = state_chunk::read_settings(o, current, open, TARNEL_MIDI_VARIANT != 0, clamped);
      // Entries in `clamped` are only logged; they don't stop the restore.
      for (std::string const& line : clamped) {
        lgr_err(lgr_area_ui, "plugin_processor_t::load_settings() - %s", line.c_str());
      }

      // These switches are atomics that the road reads by itself, so they are stored outside the
      // configuration lock.
      daw_input_mute = s.daw_input_mute;
      external_input_mute = s.external_input_mute;
      external_output_mute = s.external_output_mute;
      local_path_thru = s.local_path_thru;
      {
        // The paths' names and ranges change through the same door as a device choice: the road
        // stays silent and no device change runs until both paths are set.
        std::lock_guard config(m_config_mutex);
        // Declared after the lock, so it ends first: the road's suspension is over before another
        // device change can take the configuration mutex.
        device_change_scope_t suspended(m_device_change_count, m_mutex);
        // Fills both paths before either device is chosen, so when set_ext_device runs for the
        // input, the output's fields already hold their restored values. The buffer size is set
        // only here, as `items` below doesn't carry it.
        for (bool input : {true, false}) {
          device_parameters_t& p = input ? m_input_params : m_output_params;
          state_chunk::path_settings_t const& r = s.paths[input ? 0 : 1];
          p.dev_name = r.dev_name;
          p.api_name = r.api_name;
          p.dev_ch_type = r.ch_type;
          p.dev_channels = r.channels;
          p.dev_buff_size = r.buff_size;
        }
        for (bool input : {true, false}) {
          device_parameters_t& p = input ? m_input_params : m_output_params;
          // The order is device name, channel type, channels. These are copies, so later writes to
          // `p` don't alter them.
          std::vector<std::string> items{p.dev_name, p.dev_ch_type, p.dev_channels};
          set_device_parameters(p, items, p.api_name);
          set_ext_device(input ? source_ext_input : source_ext_output, std::move(items));
        }
      }
      user_latency_used = s.user_latency_used;
      user_latency = s.user_latency;
      input_delay = s.input_delay;
      output_delay = s.output_delay;
#if TARNEL_MIDI_VARIANT
      m_midi.restore(s.midi_clock, s.midi_output_device, s.midi_sync_to_host);
#endif
    } catch (std::exception const& e) {
      // typeid on the reference yields the thrown object's own type, not std::exception.
      lgr_err(lgr_area_ui, "plugin_processor_t::load_settings() - settings parsing error: %s, exception type: %s", e.what(),
              typeid(e).name());
      // Leaves without the editor refresh below, unlike a refused chunk.
      return;
    }
  }
  // Runs after the configuration lock is released, and does nothing while no editor is registered.
  notify([](processor_events_t& e) { e.update_device_gui(); });
}
