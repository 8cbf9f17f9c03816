/*
 * Carries JSON values over the base endpoint's frames. The JSON sending overloads go through
 * with_frame, which chooses the storage and calls a lambda that passes the frame to cmd_endpoint_t
 * while the buffer is alive. Incoming frames run the other way: on_cmd filters by flag, parses the
 * body and calls on_cmd_json.
 */
#include "shared/ipc/cmd_json_endpoint.h"

#include "shared/ipc/cmd_ticket_id.h"
#include "shared/lgr.h"

namespace ipc {

namespace {

// A frame on the stack when the text fits, else on the heap (logged with `what`). Calls
// `write(frame)` with the header of whichever was built.
template <typename F>
auto with_frame(const char* what, cmd_opcode_t opcode, uint16_t flags, uint32_t ticket, const json& body, F&& write) {
  const std::string text = cmd_json_text(body);
  // The limit is 4096 - 12 = 4084: a text of 4084 bytes fills the buffer exactly, one of 4085
  // takes the heap path.
  if (text.size() <= cmd_json_stack_text_max) {
    alignas(cmd_hdr_t) uint8_t frame[cmd_json_stack_frame_size];
    cmd_json_write(frame, opcode, flags, ticket, text);
    // The array dies when this function returns, so `write` must not keep the pointer.
    return write(reinterpret_cast<const cmd_hdr_t*>(frame));
  }
  lgr_err(lgr_area_rpc,
          "cmd_json_endpoint_t::%s cmd buffer is too small, we will use longer slower function cmd: 0x%x, "
          "flags: 0x%x ticket_id: %u",
          what, unsigned{opcode}, unsigned{flags}, ticket);
  const cmd_json_frame_t frame = cmd_json_build(opcode, flags, ticket, body);
  return write(frame.hdr);
}

}  // namespace

void cmd_json_endpoint_t::send(cmd_opcode_t opcode, const json& body) {
  send(opcode, cmd_flag_json, cmd_ticket_id_next(), body);
}

void cmd_json_endpoint_t::send(cmd_opcode_t opcode, uint16_t flags, uint32_t ticket, const json& body) {
  with_frame("send", opcode, flags, ticket, body, [this](const cmd_hdr_t* frame) { cmd_endpoint_t::send(frame); });
}

json cmd_json_endpoint_t::send_r(cmd_opcode_t opcode, const json& body) {
  return with_frame("send_r", opcode, cmd_flag_sync, cmd_ticket_id_next(), body, [this](const cmd_hdr_t* frame) {
    const cmd_hdr_t* reply = cmd_endpoint_t::send_r(frame);
    // A missing reply and a reply whose body is the JSON text null both come back as the null
    // value.
    return reply ? cmd_json_parse(reply) : json();
  });
}

json cmd_json_endpoint_t::send_r(cmd_opcode_t opcode, const json& body, std::chrono::nanoseconds limit,
                                 bool* timed_out) {
  // Cleared before serialization, which can throw, so the caller's flag is defined even then.
  if (timed_out) *timed_out = false;
  return with_frame("send_r", opcode, cmd_flag_sync, cmd_ticket_id_next(), body, [&](const cmd_hdr_t* frame) {
    // Taken after the frame is built, so serializing a large body does not count against this
    // deadline, while the time spent sending does.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const cmd_hdr_t* reply = cmd_endpoint_t::send_r(frame, limit);
    // A channel that ends exactly at the limit counts as a late reply: either way nothing came.
    if (!reply && timed_out) *timed_out = std::chrono::steady_clock::now() >= deadline;
    return reply ? cmd_json_parse(reply) : json();
  });
}

void cmd_json_endpoint_sink_t::on_cmd(const cmd_hdr_t* cmd, cmd_endpoint_t* ep) {
  if (!(cmd->flags & cmd_flag_json)) {
    lgr_err(lgr_area_rpc, "cmd_json_endpoint_sink_t::on_cmd - unprocessed cmd: 0x%x flags: %x, ticket_id: %u",
            unsigned{cmd->opcode}, unsigned{cmd->flags}, cmd->ticket_id);
    return;
  }
  const json body = cmd_json_parse(cmd);
  on_cmd_json(cmd, body, static_cast<cmd_json_endpoint_t*>(ep));
}

}  // namespace ipc
