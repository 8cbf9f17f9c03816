#pragma once
// The feeder child of one device manager: its process and the plug-in's end of the control
// channel. The feeder's end of the socket pair is its standard input and output; the plug-in keeps
// no copy of it once the child runs, so the feeder's exit or death ends the channel for the
// plug-in's reader.

#include <chrono>
#include <memory>
#include <string>

#include "plug-in/feeder_client/adc.namespace.h"

namespace ipc {
class cmd_json_endpoint_t;
struct udcon_t;
}  // namespace ipc

ADC_NAMESPACE_BEGIN

struct adm_subprocess_cx_t {
  std::shared_ptr<ipc::cmd_json_endpoint_t> endpoint;  // over plugin_fd; set by the manager
  int pid = -1;                                       // the child, -1 when there is none
  int plugin_fd = -1;                                 // the plug-in's end (owned by plugin_con)
  int feeder_fd = -1;                                 // the child's end until the child runs
  // Owns plugin_fd. The endpoint keeps its own reference, so the descriptor is closed only after
  // the last user of the endpoint has let go (a request in flight never writes to a reused one).
  std::shared_ptr<ipc::udcon_t> plugin_con;
  // How long the destructor waits for the child before it kills it.
  std::chrono::milliseconds wait_limit{3000};

  adm_subprocess_cx_t() = default;
  adm_subprocess_cx_t(const adm_subprocess_cx_t&) = delete;
  adm_subprocess_cx_t& operator=(const adm_subprocess_cx_t&) = delete;
  // Waits at most wait_limit for the child to end (it ends on the exit command, which the manager
  // has sent), else kills it; reaps it either way; then releases the endpoint and the descriptors.
  ~adm_subprocess_cx_t();
};

// Spawns the feeder with its standard input and output on one end of a new socket pair. Empty
// when the pair cannot be made or the spawn fails (logged). Never reads the environment to find
// the executable.
std::shared_ptr<adm_subprocess_cx_t> adm_subprocess_launch();

// The executable that adm_subprocess_launch spawns: "tarnel-feeder" beside the library that holds
// this code (in a bundle: Tarnel.vst3/Contents/x86_64-linux/), found once per process.
std::string adm_feeder_path();

// Test seam: replaces the path that adm_subprocess_launch spawns (empty: back to the library's
// neighbour). The plug-in itself never calls it.
void adm_subprocess_set_feeder_path_for_tests(const std::string& path);

// Waits for `pid` at most `limit`, then kills and reaps it. Returns the wait status, or -1 when the
// process was not (or no longer) a child of this process.
int adm_subprocess_reap(int pid, std::chrono::milliseconds limit);

ADC_NAMESPACE_END
