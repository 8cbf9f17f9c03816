#pragma once
// The devices that requests name by "dev_id", and their JSON form in replies and events. Shared by
// the handlers, the started devices and the device events. [command thread]

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "feeder/feeder_cx.h"
#include "shared/ipc/cmd_json.h"

// The device a request names by "dev_id" (a JSON string, else the type error): a listed device
// of that number, else a started device under that text; empty when there is none.
std::shared_ptr<ad_cx_t> cs_find_device(feeder_cx_t* cx, const ipc::json& body);
// {"dev_id", "name"}, or {} for no device.
ipc::json cs_device_json(const std::shared_ptr<ad_cx_t>& ad);
ipc::json cs_device_list_json(const std::vector<std::shared_ptr<ad_cx_t>>& list);
// The decimal device number, or "none" for no device.
std::string cs_device_id_text(const std::shared_ptr<ad_cx_t>& ad);
// The number a "dev_id" text starts with; 0 without leading digits, saturated at 2^32 - 1.
uint32_t cs_dev_id_number(const std::string& text);
