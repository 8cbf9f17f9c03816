/*
 * Answers the plug-in's device requests. The command sink looks an opcode up with cs_handler_of
 * and calls the handler it finds, which resolves the device through cs_find_device where it needs
 * one and asks the device layer. A device that is not found is an ordinary case and gives a fixed
 * fallback value, while a missing or mistyped key throws and ends the feeder. The handlers keep no
 * state here; what persists is in the context and the device layer.
 */
#include "feeder/command_handlers.h"

#include <cmath>
#include <limits>

#include "feeder/device_lookup.h"
#include "feeder/started_devices.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/lgr.h"

namespace {

using ipc::json;

bool read_input(const json& body) { return body.at(ipc::cmd_key_input).get<bool>(); }

// A JSON number as the 32-bit count a device layer takes; outside that range 0, which no device accepts.
int read_i32(const json& body, const char* key) {
  // Reading a double accepts integer and fractional JSON numbers alike; the cast below cuts
  // towards zero, so 512.7 becomes 512.
  const double v = body.at(key).get<double>();
  // The check must come before the cast, because converting a double that does not fit the integer
  // is undefined behaviour. 3000000000 therefore gives 0 instead of an arbitrary count.
  if (!std::isfinite(v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return 0;
  return static_cast<int32_t>(v);
}

json adm_enum_h(feeder_cx_t* cx, const json& body) {
  return cs_device_list_json(adm_enum(cx->adm, read_input(body)));
}

json name_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  // The fallback is a string like the real answer, so the reply keeps its JSON type.
  return ad ? json(ad_name(ad)) : json("<device removed>");
}

json instance_uid_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  return ad ? json(ad_instance_uid(ad)) : json("instance_uid_no_device");
}

// Serves both the input and the output stream opcode: a device that is found counts as one stream
// in either direction, whatever its channel counts.
json num_streams_h(feeder_cx_t* cx, const json& body) { return cs_find_device(cx, body) ? 1 : 0; }

json num_input_channels_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  return ad ? ad_num_input_channels(ad) : 0;
}

json num_output_channels_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  return ad ? ad_num_output_channels(ad) : 0;
}

json is_active_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  return ad ? ad_is_active(ad) : false;
}

json sample_rate_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  return ad ? ad_sample_rate(ad) : 0.0;
}

json sample_rates_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  return ad ? json(ad_sample_rates(ad)) : json::array();
}

json set_sample_rate_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  // The device is checked before "sr" is read, so a request for a vanished device gets false even
  // when its rate is missing or mistyped.
  if (!ad) return false;
  return ad_set_sample_rate(ad, body.at(ipc::cmd_key_sr).get<double>());
}

json buffer_size_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  return ad ? ad_buffer_size(ad) : 0;
}

json buffer_sizes_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  if (!ad) return json::array();
  // The list does not depend on the rate, which must be a number all the same.
  const double sr = body.at(ipc::cmd_key_sr).get<double>();
  return json(ad_buffer_sizes(ad, sr));
}

json set_buffer_size_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  if (!ad) return false;
  // A size outside the 32-bit range arrives as 0 and is left to the device layer to refuse.
  return ad_set_buffer_size(ad, read_i32(body, ipc::cmd_key_bs));
}

json dump_formats_h(feeder_cx_t* cx, const json& body) {
  if (cs_find_device(cx, body)) {
    (void)read_input(body);  // a device of this layer has no formats to list
    // The table marks this opcode as having no reply, so the null only satisfies the handler
    // signature and is discarded.
    return nullptr;
  }
  lgr_err(0x1000008, "cs_ad_dump_available_virtual_formats - no device with id: %s",
          body.at(ipc::cmd_key_dev_id).get<std::string>().c_str());
  return nullptr;
}

json resync_h(feeder_cx_t* cx, const json& body) {
  // This is the plug-in's echo of the event that feeder_request_resync sends. The device may have
  // gone in between, and then nothing is done; the result of ad_resync is not reported.
  if (auto ad = cs_find_device(cx, body)) ad_resync(ad);
  return nullptr;
}

json latency_h(feeder_cx_t* cx, const json& body) {
  auto ad = cs_find_device(cx, body);
  // An unknown device answers 0 before "input" is read, unlike cs_ad_is_default, which needs that
  // key in either case.
  if (!ad) return 0;
  return ad_latency(ad, read_input(body));
}

// By opcode. 258, 259 and 290 are the feeder's own frames and are not served.
constexpr cs_handler_entry_t handlers[] = {
    {ipc::cmd_adm_enum, adm_enum_h, true},
    {ipc::cmd_adm_default_device, cs_adm_default_device, true},
    {ipc::cmd_ad_name, name_h, true},
    {ipc::cmd_ad_instance_uid, instance_uid_h, true},
    {ipc::cmd_ad_num_input_streams, num_streams_h, true},
    {ipc::cmd_ad_num_input_channels, num_input_channels_h, true},
    {ipc::cmd_ad_num_output_streams, num_streams_h, true},
    {ipc::cmd_ad_num_output_channels, num_output_channels_h, true},
    {ipc::cmd_ad_is_active, is_active_h, true},
    {ipc::cmd_ad_is_default, cs_ad_is_default, true},
    {ipc::cmd_ad_sample_rate, sample_rate_h, true},
    {ipc::cmd_ad_sample_rates, sample_rates_h, true},
    {ipc::cmd_ad_set_sample_rate, set_sample_rate_h, true},
    {ipc::cmd_ad_buffer_size, buffer_size_h, true},
    {ipc::cmd_ad_buffer_sizes, buffer_sizes_h, true},
    {ipc::cmd_ad_set_buffer_size, set_buffer_size_h, true},
    {ipc::cmd_ad_dump_available_virtual_formats, dump_formats_h, false},
    {ipc::cmd_ad_start, cs_ad_start, true},
    {ipc::cmd_ad_stream_ready, cs_ad_stream_ready, false},
    {ipc::cmd_ad_stop_sync, cs_ad_stop_sync, true},
    {ipc::cmd_resync_device, resync_h, false},
    {ipc::cmd_ad_latency, latency_h, true},
};

}  // namespace

// A linear search that returns the first match, so a second row with the same opcode would never
// be reached. The pointer refers to the constant table and stays valid while the process runs.
const cs_handler_entry_t* cs_handler_of(uint16_t opcode) {
  for (const auto& e : handlers)
    if (e.opcode == opcode) return &e;
  return nullptr;
}

json cs_adm_default_device(feeder_cx_t* cx, const json& body) {
  // With no default device the reply is an empty object, not null.
  return cs_device_json(adm_default_device(cx->adm, read_input(body)));
}

json cs_ad_is_default(feeder_cx_t* cx, const json& body) {
  const bool input = read_input(body);
  auto ad = cs_find_device(cx, body);
  if (!ad) return false;
  auto adm = ad_manager(ad);
  // Compares the device objects themselves, not their ids or names. The manager can be gone while
  // the device is still held, hence the test before it is used.
  return adm && adm_default_device(adm, input) == ad;
}
