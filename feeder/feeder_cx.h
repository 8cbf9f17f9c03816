#pragma once
// The feeder's context: what main builds once and every command handler reaches.
//
// Threads: the command thread runs every handler, every posted task and every change
// notification, one at a time; the started devices map is also read by no other thread but
// guarded all the same, for the device layer's threads that may look a device up.

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "feeder/feeder_devices.h"
#include "shared/ipc/cmd_json_endpoint.h"

class audio_device_change_t;
class command_sink_t;
struct sad_cx_t;

struct feeder_cx_t {
  std::shared_ptr<adm_cx_t> adm;
  std::shared_ptr<audio_device_change_t> change_subscriber;
  std::shared_ptr<command_sink_t> command_sink;
  // The control channel; empty before it is created and after the loop.
  std::shared_ptr<ipc::cmd_json_endpoint_t> control;
  // One record per device that the plug-in started, by its "dev_id" text.
  std::unordered_map<std::string, std::shared_ptr<sad_cx_t>> started_devices;
  std::shared_mutex started_devices_lock;
  // Set by the exit command: the command loop ends after the command.
  std::atomic<bool> exit_requested{false};
};

// Stops every started device and tears its record down (the reader of its stream joined before
// the stream closes). Afterwards no device callback of the feeder runs. [command thread]
void feeder_stop_started_devices(feeder_cx_t* cx);

// The device of a started-device record. [command thread, under started_devices_lock]
std::shared_ptr<ad_cx_t> feeder_started_device(const sad_cx_t& rec);

// Asks the plug-in to echo cmd_resync_device for the device: the event with the device object,
// flags cmd_flag_json, the next ticket. [command thread]
void feeder_request_resync(feeder_cx_t* cx, const std::shared_ptr<ad_cx_t>& ad);
