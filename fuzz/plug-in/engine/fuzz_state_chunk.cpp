// The state chunk's restore on arbitrary bytes, as the processor runs it before it changes
// anything: framing, parsing and the checks of what a chunk may set. Either the settings come back
// within the bounds the road relies on, or a standard exception refuses the chunk; nothing else
// may escape, and no selection may reach the road that its device cannot carry.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "plug-in/engine/device_parameters.h"
#include "plug-in/engine/state_chunk.h"
#include "plug-in/engine/state_settings.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// The open devices a restore is judged against: none, and two feeder devices, one of which a
// chunk names when it keeps a path's device.
const state_chunk::open_device_t opens[][2] = {
    {{"None", 0}, {"None", 0}},
    {{"Loop", 2}, {"Loop", 2}},
    {{"Other", 4}, {"Tarnel IO driver in", 0}},
};

void check_settings(state_chunk::settings_t const& s, state_chunk::open_device_t const (&open)[2]) {
  for (int k = 0; k < 2; ++k) {
    state_chunk::path_settings_t const& p = s.paths[k];
    int first = -1, last = -1;
    // The processor parses the selection again when it applies it: it must parse the same way.
    channel_range(p.channels.empty() ? std::string("Channel 1") : p.channels, 16, first, last);
    require(first >= 0 && last >= first && last - first < 16 && last < device_channels_max);
    if (p.dev_name == open[k].name && open[k].channels > 0) require(last < open[k].channels);
  }
  for (int v : {s.user_latency, s.input_delay, s.output_delay}) require(v >= 0 && v <= state_chunk::max_delay);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The host hands over exactly `size` bytes.
  std::vector<uint8_t> chunk(data, data + size);
  const state_chunk::text_t text = state_chunk::extract(chunk.data(), static_cast<int>(chunk.size()));
  if (text.refused) {
    require(text.length >= state_chunk::refused_length);
    return 0;
  }
  require(text.text.size() <= text.length && text.text.size() + 8 <= std::max<size_t>(size, 8));
  nlohmann::json o;
  try {
    o = state_chunk::parse_object(text.text);
  } catch (std::exception const&) {
    return 0;
  }
  state_chunk::settings_t current;
  current.user_latency = 7;
  current.paths[0].dev_name = "Loop";
  current.paths[1].dev_name = "Loop";
  for (auto const& open : opens) {
    for (bool midi : {false, true}) {
      std::vector<std::string> clamped;
      try {
        check_settings(state_chunk::read_settings(o, current, open, midi, clamped), open);
      } catch (std::exception const&) {
      }
    }
  }
  return 0;
}
