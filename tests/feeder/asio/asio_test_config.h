#pragma once
// Device descriptions of the test driver: a 2 in / 2 out loopback at 48000 Hz and 480 frames on
// the stepped clock, with the test's changes on top.
#include <string>

#include "shared/ipc/cmd_json.h"

namespace asio_test {

inline ipc::json loopback_config(const std::string& name) {
  return ipc::json{{"name", name},         {"inputs", 2},          {"outputs", 2},
                   {"sample_rate", 48000}, {"sample_rates", {44100, 48000, 96000}},
                   {"buffer_size", 480},   {"buffer_sizes", {240, 480, 960}},
                   {"mode", "loopback"},   {"delay", 480},         {"clock", "stepped"}};
}

inline std::string with(ipc::json config, const ipc::json& changes) {
  for (auto& [k, v] : changes.items()) config[k] = v;
  return config.dump();
}

}  // namespace asio_test
