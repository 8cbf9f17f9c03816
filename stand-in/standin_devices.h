#pragma once
// The stand-in device layer: the feeder side of the device access API (plug-in/audio_devices.h,
// feeder/feeder_devices.h) over devices described in a file (standin_device_desc.h), each run by
// a clock thread of its own (standin_clock.h) with the audio of standin_engine.h.
//
// - Devices come from the devices file when it exists, else from standin_devices_default(); a
//   file that is not a devices list gives no device at start and changes nothing later.
// - The file is watched while the manager lives. A device that appears or disappears is a list
//   change (audio_device_list_changed); a device whose rate, rates, buffer size, sizes or channel
//   counts change is a device change with those bits. A device is known by its name: it keeps
//   its id across changes, also when it leaves the list and comes back.
// - A started device that leaves the list keeps running for its callbacks; a started device
//   whose description changes is restarted with it.
// - ad_start calls every registered callback once per buffer on the device's clock thread and
//   sums their outputs.

#include <chrono>
#include <memory>
#include <string>

#include "feeder/feeder_devices.h"

// A manager over the devices file at `path`, polled every `poll`. adm_create() is this with
// standin_devices_file_path() and 200 ms.
std::shared_ptr<adm_cx_t> standin_adm_create(const std::string& path, std::chrono::milliseconds poll);
// adm_shutdown (feeder_devices.h) stops the clocks and the file watch; the destructor of the
// last manager reference does the same.
