/*
 * Converts between JSON values and command frames. Building serializes the value, checks the
 * length and copies header and text into a heap buffer; parsing takes the body length from the
 * header and rethrows the library's errors as cmd_json_exception_e, so receivers handle one type.
 */
#include "shared/ipc/cmd_json.h"

#include "shared/ipc/json_text.h"

#include <cstring>
#include <limits>

namespace ipc {

std::string cmd_json_text(const json& value) { return value.dump(); }

void cmd_json_write(void* frame, cmd_opcode_t opcode, uint16_t flags, uint32_t ticket, const std::string& text) {
  auto* bytes = static_cast<uint8_t*>(frame);
  const cmd_hdr_t hdr{static_cast<uint32_t>(sizeof(cmd_hdr_t) + text.size()), opcode,
                      static_cast<uint16_t>(flags | cmd_flag_json), ticket};
  std::memcpy(bytes, &hdr, sizeof hdr);
  std::memcpy(bytes + sizeof hdr, text.data(), text.size());
}

cmd_json_frame_t cmd_json_build(cmd_opcode_t opcode, uint16_t flags, uint32_t ticket, const json& value) {
  const std::string text = cmd_json_text(value);
  // The subtraction is on the constant side so the test cannot wrap: 4294967295 - 12 allows
  // 4294967283 bytes of text. Beyond that, the cast to a 32-bit size in cmd_json_write would
  // truncate.
  if (text.size() > std::numeric_limits<uint32_t>::max() - sizeof(cmd_hdr_t))
    throw cmd_json_exception_e("cmd_json_build: text too long for a frame: " + std::to_string(text.size()));
  const size_t size = sizeof(cmd_hdr_t) + text.size();
  // new[] gives the alignment the header needs; make_shared<uint8_t[]> would not promise it.
  cmd_json_frame_t frame{std::shared_ptr<uint8_t[]>(new uint8_t[size]), nullptr};
  cmd_json_write(frame.data.get(), opcode, flags, ticket, text);
  frame.hdr = reinterpret_cast<cmd_hdr_t*>(frame.data.get());
  return frame;
}

json cmd_json_parse(const cmd_hdr_t* cmd) {
  const char* body = reinterpret_cast<const char*>(cmd) + sizeof(cmd_hdr_t);
  // A size below 12 would wrap the unsigned subtraction to a huge length. It yields an empty text
  // instead, which the parser refuses; size 20 yields 8.
  const size_t length = cmd->size > sizeof(cmd_hdr_t) ? cmd->size - sizeof(cmd_hdr_t) : 0;
  try {
    return json_parse_text(std::string_view(body, length));
  } catch (const json::exception& e) {
    std::string text = "cmd_json_parse: ";
    text += e.what();
    text += " cmd text: ";
    text += json_text_for_log(std::string_view(body, length));
    throw cmd_json_exception_e(text);
  }
}

}  // namespace ipc
