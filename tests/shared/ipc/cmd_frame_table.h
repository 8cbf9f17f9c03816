/*
 * Gives a table of frames with their exact bytes, so that one set of cases can check both the
 * frame builder and the sending endpoint. Each case pairs the arguments of a send with a
 * hand-written 12-byte little-endian header and the compact JSON text. The headers are literals,
 * so a wrong size or flag in the builder cannot hide in the expectation.
 */
#pragma once
// JSON frames of the feeder protocol as they must appear on the wire.
#include <cstdint>
#include <string>
#include <vector>

#include "shared/ipc/cmd_json.h"

struct cmd_frame_case_t {
  const char* what;
  ipc::cmd_opcode_t opcode;
  uint16_t flags;  // as the sender passes them; cmd_flag_json is added
  uint32_t ticket;
  ipc::json body;
  std::vector<uint8_t> expected;
};

// Appends the text without a terminator; the size in the header is not derived here, so a changed
// text needs a changed first byte: 55 bytes of text + 12 = 67 = 0x43.
inline std::vector<uint8_t> cmd_frame_bytes(std::vector<uint8_t> header, const std::string& text) {
  header.insert(header.end(), text.begin(), text.end());
  return header;
}

inline std::vector<cmd_frame_case_t> cmd_json_frame_table() {
  using ipc::json;
  return {
      {"cmd_ad_start request", ipc::cmd_ad_start, ipc::cmd_flag_sync, 7,
       json{{"sock_name", "com.veltrona.tarnel.4711.3"}, {"dev_id", "3"}},
       cmd_frame_bytes({0x43, 0x00, 0x00, 0x00, 0x1F, 0x01, 0x09, 0x00, 0x07, 0x00, 0x00, 0x00},
                       R"({"dev_id":"3","sock_name":"com.veltrona.tarnel.4711.3"})")},
      {"cmd_ad_start reply", ipc::cmd_ad_start, ipc::cmd_flag_reply, 7, json(true),
       cmd_frame_bytes({0x10, 0x00, 0x00, 0x00, 0x1F, 0x01, 0x0A, 0x00, 0x07, 0x00, 0x00, 0x00}, "true")},
      {"cmd_audio_device_changed event", ipc::cmd_audio_device_changed, 0, 100000,
       json{{"dev_id", "3"}, {"ch_flags", 0x40000}},
       cmd_frame_bytes({0x2C, 0x00, 0x00, 0x00, 0x03, 0x01, 0x08, 0x00, 0xA0, 0x86, 0x01, 0x00},
                       R"({"ch_flags":262144,"dev_id":"3"})")},
      {"cmd_adm_enum request", ipc::cmd_adm_enum, ipc::cmd_flag_sync, 0, json{{"input", true}},
       cmd_frame_bytes({0x1A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00}, R"({"input":true})")},
  };
}
