#pragma once
// The header of every frame on every command channel: 12 bytes, little-endian, no padding,
// followed directly by `size` - 12 bytes of body. A reply carries the ticket of its request.

#include <cstdint>

namespace ipc {

struct cmd_hdr_t {
  uint32_t size;       // the whole frame, header included; at least 12
  uint16_t opcode;     // command code of the command set
  uint16_t flags;      // cmd_flag_*; the endpoint routes by ticket alone and never reads them
  uint32_t ticket_id;  // request id; a reply repeats its request's ticket
};
static_assert(sizeof(cmd_hdr_t) == 12, "cmd_hdr_t is a wire format");
static_assert(alignof(cmd_hdr_t) == 4);

inline constexpr uint16_t cmd_flag_sync = 0x1;   // a request whose sender waits for the reply
inline constexpr uint16_t cmd_flag_reply = 0x2;  // a reply
inline constexpr uint16_t cmd_flag_json = 0x8;   // the body is JSON text

// The largest frame any reader accepts (an endpoint may be bounded lower, to what its peer's
// protocol needs). A peer that announces more has broken the protocol: the connection ends
// before anything of that size is allocated.
inline constexpr uint32_t cmd_frame_size_max = 16u * 1024u * 1024u;

}  // namespace ipc
