// The state chunk: what the host saves and restores of one instance.

#include <cstdio>
#include <typeinfo>
#include <utility>

#include "plug-in/engine/plugin_processor.h"
#include "plug-in/engine/state_chunk.h"
#include "shared/lgr.h"

using nlohmann::json;

void plugin_processor_t::write_state(juce::MemoryBlock& dest) {
  lgr_msg(lgr_area_audio, "\n%d %p plugin_processor_t::getStateInformation\n", static_cast<int>(m_instance),
          static_cast<void*>(this));
  json state = json::object();
  state["daw_input_mute"] = daw_input_mute.load();
  state["external_input_mute"] = external_input_mute.load();
  state["external_output_mute"] = external_output_mute.load();
  state["local_path_thru"] = local_path_thru.load();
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
  dest.replaceAll(chunk.data(), chunk.size());
}

void plugin_processor_t::load_state(void const* data, int size) {
  lgr_msg(lgr_area_audio, "\n%d %p plugin_processor_t::setStateInformation\n", static_cast<int>(m_instance),
          static_cast<void*>(this));
  const state_chunk::text_t chunk = state_chunk::extract(data, size);
  if (chunk.refused) {
    std::fprintf(stderr, "processor_recv_t::setStateInformation - cannot restore informat too long data (invalid ?): %llu\n",
                 static_cast<unsigned long long>(chunk.length));
  } else {
    try {
      using state_chunk::read_bool;
      using state_chunk::read_int;
      using state_chunk::read_string;
      // Every key is read and checked before anything changes: a chunk refused at its last key
      // leaves the processor as it was, never a path named but not started.
      const json o = state_chunk::parse_object(chunk.text);
      const bool daw_in_mute = read_bool(o, "daw_input_mute", daw_input_mute);
      const bool ext_in_mute = read_bool(o, "external_input_mute", external_input_mute);
      const bool ext_out_mute = read_bool(o, "external_output_mute", external_output_mute);
      const bool thru = read_bool(o, "local_path_thru", local_path_thru);
      struct path_t {
        std::string dev_name, api_name, ch_type, channels;
        int buff_size = 0;
      } paths[2];
      for (bool input : {true, false}) {
        device_parameters_t const& p = input ? m_input_params : m_output_params;
        const std::string prefix = input ? "ext_input_" : "ext_output_";
        path_t& r = paths[input ? 0 : 1];
        r.dev_name = read_string(o, (prefix + "dev_name").c_str(), p.dev_name);
        r.api_name = read_string(o, (prefix + "api_name").c_str(), p.api_name);
        r.ch_type = read_string(o, (prefix + "dev_ch_type").c_str(), "Mono");
        r.channels = read_string(o, (prefix + "dev_channels").c_str(), input ? "Input 1" : "Output 1");
        r.buff_size = read_int(o, (prefix + "dev_buff_size").c_str(), p.dev_buff_size);
        int first = 0, last = 0;
        channel_range(r.channels.empty() ? std::string("Channel 1") : r.channels, max_path_channels, first, last);
      }
      const bool latency_used = read_bool(o, "user_latency_used", user_latency_used);
      const int latency = read_int(o, "user_latency", user_latency);
      int delays[2] = {};
      const std::pair<char const*, std::atomic<int>*> delay_keys[] = {{"input_delay", &input_delay},
                                                                       {"output_delay", &output_delay}};
      for (size_t k = 0; k < 2; ++k) {
        auto [key, field] = delay_keys[k];
        bool clamped = false;
        delays[k] = state_chunk::read_delay(o, key, field->load(), clamped);
        if (clamped) {
          lgr_err(lgr_area_ui, "plugin_processor_t::load_settings() - %s %s is outside [0, %d], restored as %d", key,
                  o.at(key).dump().c_str(), state_chunk::max_delay, delays[k]);
        }
      }
#if TARNEL_MIDI_VARIANT
      const double clock = state_chunk::read_double(o, "midi_clock", m_midi.clock());
      const std::string device = read_string(o, "midi_output_device", m_midi.output_device());
      const bool sync = read_bool(o, "midi_sync_to_host", m_midi.sync_to_host());
#endif

      daw_input_mute = daw_in_mute;
      external_input_mute = ext_in_mute;
      external_output_mute = ext_out_mute;
      local_path_thru = thru;
      {
        // The paths' names and ranges change through the same door as a device choice: the road
        // stays silent and no device change runs until both paths are set.
        std::lock_guard config(m_config_mutex);
        device_change_scope_t suspended(m_device_change_count, m_mutex);
        for (bool input : {true, false}) {
          device_parameters_t& p = input ? m_input_params : m_output_params;
          path_t const& r = paths[input ? 0 : 1];
          p.dev_name = r.dev_name;
          p.api_name = r.api_name;
          p.dev_ch_type = r.ch_type;
          p.dev_channels = r.channels;
          p.dev_buff_size = r.buff_size;
        }
        for (bool input : {true, false}) {
          device_parameters_t& p = input ? m_input_params : m_output_params;
          std::vector<std::string> items{p.dev_name, p.dev_ch_type, p.dev_channels};
          set_device_parameters(p, items, p.api_name);
          set_ext_device(input ? source_ext_input : source_ext_output, std::move(items));
        }
      }
      user_latency_used = latency_used;
      user_latency = latency;
      input_delay = delays[0];
      output_delay = delays[1];
#if TARNEL_MIDI_VARIANT
      m_midi.restore(clock, device, sync);
#endif
    } catch (std::exception const& e) {
      lgr_err(lgr_area_ui, "plugin_processor_t::load_settings() - settings parsing error: %s, exception type: %s", e.what(),
              typeid(e).name());
      return;
    }
  }
  notify([](processor_events_t& e) { e.update_device_gui(); });
}
