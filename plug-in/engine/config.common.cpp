#include "plug-in/engine/config.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "shared/decimal_number.h"
#include "shared/io/small_file.h"
#include "shared/ipc/json_text.h"

config_t g_config;

namespace {

// A number of the file is read as any number from outside is, from its text: beyond its field it
// is refused with the key and the range, never wrapped into it (2147483648 is no level -2147483648).
// A whole number written with a fraction or an exponent (2.0, 1e3) is still whole.
int64_t whole_number(char const* key, nlohmann::json const& v, int64_t lo, int64_t hi) {
  std::string text = v.dump();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 0x1p62) text = std::to_string(static_cast<int64_t>(d));
  }
  return shared::decimal_integer_in(key, text, lo, hi);
}

}  // namespace

void config_t::read_from_js(config_t& config, nlohmann::json const& json) {
  // value() throws "cannot use value() with ..." for a non-object, and a type error for a member
  // whose type does not convert.
  config.lgr_file_folder = json.value("lgr_file_folder", config.lgr_file_folder);
  config.lgr_file = json.value("lgr_file", config.lgr_file);
  // The library would read a boolean as the number 0 or 1: a mask or level is a number or a string,
  // and anything else fails with the library's own type error.
  auto number_or_string = [](nlohmann::json const& v) {
    if (!v.is_number() && !v.is_string()) {
      throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + v.type_name(), &v);
    }
  };
  if (auto it = json.find("lgr_area"); it != json.end()) {
    number_or_string(*it);
    // A mask is 32 bits, written unsigned or signed (-1 is every area).
    config.lgr_area = it->is_string() ? lgr_area_from_str(it->get<std::string>())
                                      : static_cast<uint32_t>(whole_number("lgr_area", *it, std::numeric_limits<int32_t>::min(),
                                                                           std::numeric_limits<uint32_t>::max()));
  }
  if (auto it = json.find("lgr_lod"); it != json.end()) {
    number_or_string(*it);
    config.lgr_lod = it->is_string() ? lgr_lod_from_str(it->get<std::string>())
                                     : static_cast<lgr_lod_e>(whole_number("lgr_lod", *it, std::numeric_limits<int32_t>::min(),
                                                                           std::numeric_limits<int32_t>::max()));
  }
}

config_t config_t::read_from_file(std::string const& path, std::string const& log_folder,
                                  reporter_t const& report) {
  config_t config;
  config.lgr_file_folder = log_folder;
  if (!config.lgr_file_folder.empty() && config.lgr_file_folder.back() != '/') config.lgr_file_folder += '/';

  std::string text;
  try {
    switch (shared::read_small_file(path, config_size_max, text)) {
      case shared::small_file_e::ok: break;
      case shared::small_file_e::refused:
        throw std::runtime_error("not a regular file of at most " + std::to_string(config_size_max) + " bytes");
      default: return config;
    }
    if (text.empty()) return config;
    read_from_js(config, ipc::json_parse_text(text));
  } catch (std::exception const& e) {
    std::fprintf(stderr, "config_t::read_from_file exception during reading file: %s and parsing JSON, it says: %s\n",
                 path.c_str(), e.what());
    if (report) {
      report("Config read error!", "config_t::read_from_file exception during reading file : " + path +
                                       " and parsing JSON, it says : " + e.what());
    }
  }
  return config;
}
