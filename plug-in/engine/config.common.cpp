#include "plug-in/engine/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "shared/ipc/json_text.h"

config_t g_config;

namespace {

// Empty when the path is empty, names nothing or names a folder, or when it cannot be opened.
std::string read_text(std::string const& path) {
  if (path.empty() || access(path.c_str(), F_OK) != 0) return {};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void config_t::read_from_js(config_t& config, nlohmann::json const& json) {
  // value() throws "cannot use value() with ..." for a non-object, and a type error for a member
  // whose type does not convert.
  config.lgr_file_folder = json.value("lgr_file_folder", config.lgr_file_folder);
  config.lgr_file = json.value("lgr_file", config.lgr_file);
  // The library would read a boolean as the number 0 or 1: a mask or level is a number or a string.
  auto number_or_string = [](nlohmann::json const& v) {
    if (v.is_boolean()) {
      throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + v.type_name(), &v);
    }
  };
  if (auto it = json.find("lgr_area"); it != json.end()) {
    number_or_string(*it);
    config.lgr_area = it->is_string() ? lgr_area_from_str(it->get<std::string>()) : it->get<uint32_t>();
  }
  if (auto it = json.find("lgr_lod"); it != json.end()) {
    number_or_string(*it);
    config.lgr_lod = it->is_string() ? lgr_lod_from_str(it->get<std::string>())
                                     : static_cast<lgr_lod_e>(it->get<int32_t>());
  }
}

config_t config_t::read_from_file(std::string const& path, std::string const& log_folder,
                                  reporter_t const& report) {
  config_t config;
  config.lgr_file_folder = log_folder;
  if (!config.lgr_file_folder.empty() && config.lgr_file_folder.back() != '/') config.lgr_file_folder += '/';

  const std::string text = read_text(path);
  if (text.empty()) return config;
  try {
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
