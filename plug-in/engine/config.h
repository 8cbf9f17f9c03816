#pragma once
// config_t: the logger settings read from "config.json" in the settings folder.
//
// The file is one JSON object with the optional members "lgr_file_folder", "lgr_file", "lgr_area"
// and "lgr_lod"; unknown members are ignored, a missing one leaves its field as it was. Every
// processor construction reads the file anew and replaces g_config with the result.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "shared/lgr.h"

struct config_t {
  static constexpr std::size_t config_size_max = 1 << 20;
  std::string lgr_file_folder;  // prefixed directly to the dated log name, so it ends in "/"
  uint32_t lgr_area = lgr_area_all;
  std::string lgr_file;  // "stderr", "stdout", a path; empty: a dated file in lgr_file_folder
  lgr_lod_e lgr_lod = lgr_lod_error;

  // Reads the known members of `json` into `config`, in the order folder, file, area, level. Throws
  // nlohmann::json::type_error when `json` is not an object or a member has a type it cannot take;
  // the members read before that keep their new values.
  static void read_from_js(config_t& config, nlohmann::json const& json);

  // Shows a read failure to the user: (title, message). The plug-in's reporter is a modal dialog.
  using reporter_t = std::function<void(std::string const& title, std::string const& message)>;

  // Starts from the defaults with lgr_file_folder = `log_folder` (a "/" appended when missing), then
  // reads the file at `path`. A missing file, a folder, an unreadable or empty file give the
  // defaults silently. A file that does not parse or holds a wrong type writes one line to standard
  // error and calls `report` once; what was read before the failure stays. So does anything that is
  // not a regular file of at most config_size_max bytes (a FIFO, a device, a link to one), which is
  // never read and never blocks the call.
  static config_t read_from_file(std::string const& path, std::string const& log_folder,
                                 reporter_t const& report);
};

// The process-wide configuration; written only while a processor is constructed (under the
// construction lock of the start-up services) and read right afterwards on the same thread.
extern config_t g_config;
