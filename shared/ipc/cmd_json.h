#pragma once
// JSON frames: a frame header followed by the JSON text, UTF-8, compact (no indentation, no blanks
// between tokens), object members in ascending byte order of their keys, no terminating zero.
// Their flags always carry cmd_flag_json.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/ipc/cmd_hdr.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/ipc/exception.h"

namespace ipc {

using json = nlohmann::json;

// A JSON body that does not parse. The text is fixed at construction.
class cmd_json_exception_e : public exception_e {
 public:
  using exception_e::exception_e;
};

// Senders build a frame whose text fits cmd_json_stack_text_max in a stack buffer of
// cmd_json_stack_frame_size bytes; a longer one goes through the heap.
inline constexpr size_t cmd_json_stack_frame_size = 4096;
inline constexpr size_t cmd_json_stack_text_max = cmd_json_stack_frame_size - sizeof(cmd_hdr_t);

// One heap frame: `data` owns the bytes, `hdr` points at their start.
struct cmd_json_frame_t {
  std::shared_ptr<uint8_t[]> data;
  cmd_hdr_t* hdr = nullptr;
};

// The compact text of a value. Throws the JSON library's type error (316) for a string that is not
// valid UTF-8.
std::string cmd_json_text(const json& value);

// Writes header {12 + text size, opcode, flags | cmd_flag_json, ticket} and the text into `frame`,
// which must be 4-byte aligned and hold 12 + text.size() bytes.
void cmd_json_write(void* frame, cmd_opcode_t opcode, uint16_t flags, uint32_t ticket, const std::string& text);

// The frame of a value on the heap. Throws the type error above, and cmd_json_exception_e when the
// text does not fit a frame size.
cmd_json_frame_t cmd_json_build(cmd_opcode_t opcode, uint16_t flags, uint32_t ticket, const json& value);

// The value of bytes 12 up to cmd->size; the flags are not examined. Anything but exactly one
// JSON value (empty text, a syntax error, characters behind the value, comments, invalid UTF-8,
// a NUL byte, nesting deeper than json_depth_max) throws cmd_json_exception_e "cmd_json_parse: " +
// the library's message + " cmd text: " + the body's first 256 bytes ("..." when cut).
json cmd_json_parse(const cmd_hdr_t* cmd);

}  // namespace ipc
