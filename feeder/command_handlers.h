#pragma once
// The handlers of the control channel's requests, one per opcode, found through a table.
// Each reads its keys in a fixed order (a key that is missing or of the wrong JSON type throws the
// JSON library's error) and returns the reply value. [command thread]

#include <cstdint>

#include "feeder/feeder_cx.h"
#include "shared/ipc/cmd_json.h"

using cs_handler_t = ipc::json (*)(feeder_cx_t* cx, const ipc::json& body);

struct cs_handler_entry_t {
  uint16_t opcode;
  cs_handler_t handler;
  bool has_reply;
};

// The entry of an opcode, or null when the feeder does not serve it.
const cs_handler_entry_t* cs_handler_of(uint16_t opcode);

// Those with an algorithm of their own, besides the rows of the table (the started devices' three
// are in feeder/started_devices.h).
ipc::json cs_adm_default_device(feeder_cx_t* cx, const ipc::json& body);
ipc::json cs_ad_is_default(feeder_cx_t* cx, const ipc::json& body);
