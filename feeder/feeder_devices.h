#pragma once
// What the feeder's command sink needs of its device layer beyond the device access API
// (plug-in/audio_devices.h). Each feeder back-end (the stand-in device layer of the POSIX feeder,
// the ASIO layer of the Windows feeder) implements both headers.
//
// Conventions: as in audio_devices.h; in the feeder every one of these runs on the command
// thread (the thread that runs the control channel's handlers), unless a line says otherwise.
// Subscribers of the manager are called on that thread only: device threads post their changes
// through the host's `post`.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "plug-in/devices/audio_devices.h"

// Device ids are numbers given out from 8192 on, one per device the first time the layer sees
// it, never reused while the process runs; 0 names no device.
inline constexpr uint32_t adm_dev_id_first = 8192;

// The device of a direction: the first device by name at the first request, remembered while it
// stays in the list. Empty when there is no device.
std::shared_ptr<ad_cx_t> adm_default_device(const std::shared_ptr<adm_cx_t>& adm, bool input);

// The listed device of an id; empty for an id never given out or a device that left the list.
std::shared_ptr<ad_cx_t> adm_find_device(const std::shared_ptr<adm_cx_t>& adm, uint32_t dev_id);

uint32_t ad_dev_id(const std::shared_ptr<ad_cx_t>& ad);
// The device's manager while it lives.
std::shared_ptr<adm_cx_t> ad_manager(const std::shared_ptr<ad_cx_t>& ad);
// A text that names the device's driver instance; stable while the process runs.
std::string ad_instance_uid(const std::shared_ptr<ad_cx_t>& ad);
// False while the device is known not to work (it failed to start or stopped delivering).
bool ad_is_active(const std::shared_ptr<ad_cx_t>& ad);
// Stops and starts a started device again with its pending settings; the registered callbacks
// stay registered. True for a stopped device, which it leaves alone.
bool ad_resync(const std::shared_ptr<ad_cx_t>& ad);

// Stops every started device and every thread of the layer; callbacks are not called any more on
// return. The feeder calls it before it exits.
void adm_shutdown(const std::shared_ptr<adm_cx_t>& adm);

// What the feeder's main lends its device layer.
struct adm_host_t {
  // [any thread] runs `task` later on the command thread, between two commands.
  std::function<void(std::function<void()>)> post;
  // [command thread] asks the plug-in to echo cmd_resync_device for the device; the echo's
  // handler calls ad_resync.
  std::function<void(const std::shared_ptr<ad_cx_t>&)> request_resync;
};

// Installs the host; until then the device layer calls its subscribers on its own threads and
// applies a buffer size of a started device at once.
void adm_set_host(const std::shared_ptr<adm_cx_t>& adm, adm_host_t host);
