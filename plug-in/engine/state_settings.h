#pragma once
// state_chunk::settings_t: everything a state chunk may set, read and checked as a whole before
// the processor changes anything, so that a refused chunk leaves the instance as it was.
//
// The checks are those of the editor and of the devices: a path's channel selection must parse
// (device_parameters.h) and, for the device the path has open under the same name, lie within its
// channels; the user latency and the two delays are clamped into what the editor's six-digit
// fields can hold (state_chunk::max_delay).

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace state_chunk {

struct path_settings_t {
  std::string dev_name, api_name, ch_type, channels;
  int buff_size = 0;
};

struct settings_t {
  bool daw_input_mute = false;
  bool external_input_mute = false;
  bool external_output_mute = false;
  bool local_path_thru = false;
  path_settings_t paths[2];  // external input, external output
  bool user_latency_used = false;
  int user_latency = 0;
  int input_delay = 0;
  int output_delay = 0;
  double midi_clock = 120.0;
  std::string midi_output_device = "None";
  bool midi_sync_to_host = false;
};

// The device a path has open now: its name and channel count (0 while it has none).
struct open_device_t {
  std::string name;
  int channels = 0;
};

// The settings of chunk object `o` over `current` (a missing key keeps or defaults as the chunk's
// table says; the MIDI keys only when `midi`). Throws nlohmann::json's errors for a wrong type or
// range and std::invalid_argument for a selection that does not parse or does not fit the open
// device of its name. Each value that had to be clamped adds a line to `clamped`.
settings_t read_settings(nlohmann::json const& o, settings_t const& current, open_device_t const (&open)[2], bool midi,
                         std::vector<std::string>& clamped);

}  // namespace state_chunk
