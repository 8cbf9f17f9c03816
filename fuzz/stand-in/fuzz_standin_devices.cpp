// The devices file parser on arbitrary text: it refuses the text, or every device it keeps
// satisfies the bounds that the device layer relies on when it sizes its buffers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "stand-in/standin_device_desc.h"

namespace {

template <typename T>
bool sorted_unique_with(const std::vector<T>& v, T x) {
  return !v.empty() && std::adjacent_find(v.begin(), v.end(), [](T a, T b) { return !(a < b); }) == v.end() &&
         std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<standin_device_desc_t> out;
  const bool ok = standin_devices_parse(std::string_view(reinterpret_cast<const char*>(data), size), out);
  if (!ok && !out.empty()) std::abort();
  std::set<std::string> names;
  for (const auto& d : out) {
    if (d.name.empty() || d.name.size() > 255 || !names.insert(d.name).second) std::abort();
    if (d.inputs < 0 || d.inputs > standin_channels_max || d.outputs < 0 || d.outputs > standin_channels_max)
      std::abort();
    if (d.buffer_size < standin_buffer_size_min || d.buffer_size > standin_buffer_size_max) std::abort();
    if (!sorted_unique_with(d.sample_rates, d.sample_rate) || !sorted_unique_with(d.buffer_sizes, d.buffer_size))
      std::abort();
    if (!(d.sample_rate >= 1000.0 && d.sample_rate <= 768000.0)) std::abort();
    if (d.delay < 0 || d.delay > standin_delay_max || d.input_latency < 0 || d.output_latency < 0) std::abort();
  }
  return 0;
}
