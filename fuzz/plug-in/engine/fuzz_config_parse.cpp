// config.json's text as the processor reads it (the text check, the parser, the keys): it either
// reads or fails with an exception of the standard family, which the reader reports; nothing else
// escapes. A number that is read is the number written, never one wrapped into its field.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "plug-in/engine/config.h"
#include "shared/ipc/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > config_t::config_size_max) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json json;
  try {
    json = ipc::json_parse_text(text);
  } catch (const std::exception&) {
    return 0;
  }
  config_t config;
  try {
    config_t::read_from_js(config, json);
  } catch (const std::exception&) {
    return 0;
  }
  if (auto it = json.find("lgr_lod"); it != json.end() && it->is_number_integer()) {
    if (static_cast<int64_t>(config.lgr_lod) != it->get<int64_t>()) std::abort();
  }
  if (auto it = json.find("lgr_area"); it != json.end() && it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<uint64_t>() > UINT32_MAX) std::abort();
    const int64_t v = it->get<int64_t>();
    if (v < INT32_MIN || v > UINT32_MAX || config.lgr_area != static_cast<uint32_t>(v)) std::abort();
  }
  return 0;
}
