#include "plug-in/engine/state_settings.h"

#include <algorithm>
#include <stdexcept>

#include "plug-in/engine/device_parameters.h"
#include "plug-in/engine/state_chunk.h"

namespace state_chunk {

namespace {
// A path carries at most this many channels (plugin_processor_t::max_path_channels).
constexpr int path_channels_max = 16;

void note_clamped(nlohmann::json const& o, char const* key, int value, std::vector<std::string>& clamped) {
  clamped.push_back(std::string(key) + " " + o.at(key).dump() + " is outside [0, " + std::to_string(max_delay) +
                    "], restored as " + std::to_string(value));
}

int read_delay_key(nlohmann::json const& o, char const* key, int current, std::vector<std::string>& clamped) {
  bool out = false;
  const int value = read_delay(o, key, current, out);
  if (out) note_clamped(o, key, value, clamped);
  return value;
}

// The user latency is a 32-bit field in every chunk ever written, negative too (the "Set" button
// stores a failed measurement's figure): beyond that the chunk is refused, within it clamped.
int read_user_latency(nlohmann::json const& o, int current, std::vector<std::string>& clamped) {
  const int read = read_int(o, "user_latency", current);
  if (o.find("user_latency") == o.end()) return read;
  const int value = std::clamp(read, 0, max_delay);
  if (value != read) note_clamped(o, "user_latency", value, clamped);
  return value;
}
}  // namespace

settings_t read_settings(nlohmann::json const& o, settings_t const& current, open_device_t const (&open)[2], bool midi,
                         std::vector<std::string>& clamped) {
  settings_t s = current;
  s.daw_input_mute = read_bool(o, "daw_input_mute", current.daw_input_mute);
  s.external_input_mute = read_bool(o, "external_input_mute", current.external_input_mute);
  s.external_output_mute = read_bool(o, "external_output_mute", current.external_output_mute);
  s.local_path_thru = read_bool(o, "local_path_thru", current.local_path_thru);
  for (int k = 0; k < 2; ++k) {
    const bool input = k == 0;
    const std::string prefix = input ? "ext_input_" : "ext_output_";
    path_settings_t const& was = current.paths[k];
    path_settings_t& r = s.paths[k];
    r.dev_name = read_string(o, (prefix + "dev_name").c_str(), was.dev_name);
    r.api_name = read_string(o, (prefix + "api_name").c_str(), was.api_name);
    r.ch_type = read_string(o, (prefix + "dev_ch_type").c_str(), "Mono");
    r.channels = read_string(o, (prefix + "dev_channels").c_str(), input ? "Input 1" : "Output 1");
    r.buff_size = read_int(o, (prefix + "dev_buff_size").c_str(), was.buff_size);
    int first = 0, last = 0;
    channel_range(r.channels.empty() ? std::string("Channel 1") : r.channels, path_channels_max, first, last);
    // A device chosen anew is checked when it opens (a selection it cannot carry falls back to its
    // first channel); the one that stays open is checked here, before anything changes.
    if (r.dev_name == open[k].name && open[k].channels > 0 && last >= open[k].channels) {
      throw std::invalid_argument("channel selection \"" + r.channels + "\" is outside the " +
                                  std::to_string(open[k].channels) + " channels of \"" + r.dev_name + "\"");
    }
  }
  s.user_latency_used = read_bool(o, "user_latency_used", current.user_latency_used);
  s.user_latency = read_user_latency(o, current.user_latency, clamped);
  s.input_delay = read_delay_key(o, "input_delay", current.input_delay, clamped);
  s.output_delay = read_delay_key(o, "output_delay", current.output_delay, clamped);
  if (midi) {
    s.midi_clock = read_double(o, "midi_clock", current.midi_clock);
    s.midi_output_device = read_string(o, "midi_output_device", current.midi_output_device);
    s.midi_sync_to_host = read_bool(o, "midi_sync_to_host", current.midi_sync_to_host);
  }
  return s;
}

}  // namespace state_chunk
