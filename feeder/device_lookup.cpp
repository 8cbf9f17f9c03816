/*
 * Translates between the "dev_id" text of the protocol and device objects, looking first in the
 * device layer's list and then among the started devices.
 */
#include "feeder/device_lookup.h"

#include <mutex>

#include "shared/ipc/cmd_keys.h"

uint32_t cs_dev_id_number(const std::string& text) {
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checking after every digit keeps the 64-bit value from overflowing, however long the text:
    // "4294967296" stops at 4294967295, and "8192x" gives 8192.
    if (n > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(n);
}

std::shared_ptr<ad_cx_t> cs_find_device(feeder_cx_t* cx, const ipc::json& body) {
  const std::string text = body.at(ipc::cmd_key_dev_id).get<std::string>();
  // "none" is what cs_device_id_text writes for no device, so it skips the number lookup.
  if (text != "none")
    if (auto ad = adm_find_device(cx->adm, cs_dev_id_number(text))) return ad;
  // A started device stays reachable under its text after the layer dropped it from its list.
  std::shared_lock lock(cx->started_devices_lock);
  auto it = cx->started_devices.find(text);
  return it == cx->started_devices.end() ? nullptr : feeder_started_device(*it->second);
}

std::string cs_device_id_text(const std::shared_ptr<ad_cx_t>& ad) {
  return ad ? std::to_string(ad_dev_id(ad)) : std::string("none");
}

ipc::json cs_device_json(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return ipc::json::object();
  return {{ipc::cmd_key_dev_id, cs_device_id_text(ad)}, {ipc::cmd_key_name, ad_name(ad)}};
}

ipc::json cs_device_list_json(const std::vector<std::shared_ptr<ad_cx_t>>& list) {
  ipc::json a = ipc::json::array();
  for (const auto& ad : list) a.push_back(cs_device_json(ad));
  return a;
}
