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

// A loopback at 48000 Hz and 512 frames on its own clock, as a host's device: its 512-frame loop
// delay is declared as its input and output latencies, so a plug-in's report can match it.
inline std::string host_loopback_config(const std::string& name) {
  return with(loopback_config(name), {{"sample_rates", {44100, 48000}},
                                      {"buffer_size", 512},
                                      {"buffer_sizes", {256, 512, 1024}},
                                      {"buffer_info", {64, 2048, 512, -1}},
                                      {"delay", 512},
                                      {"clock", "free"},
                                      {"input_latency", 256},
                                      {"output_latency", 256}});
}

}  // namespace asio_test
