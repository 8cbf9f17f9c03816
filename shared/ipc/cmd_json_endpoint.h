#pragma once
// The JSON layer over a command endpoint: sends JSON commands with and without waiting for the
// reply, and a receiver base that parses incoming JSON frames before handing them on.
//
// - Any thread may send; frames stay whole under the endpoint's send mutex.
// - send_r blocks until the reply or the end of the reader loop (one outstanding request per
//   thread); never call it on the endpoint's reader thread, the only thread that can deliver it.
// - A text of up to cmd_json_stack_text_max bytes is framed on the stack; a longer one is logged
//   and framed on the heap. Both forms put the same bytes on the wire.
// - Throws: the JSON library's type error (316) for a value that is not valid UTF-8, before
//   anything is sent; ipc::endpoint_exception_e when the frame cannot be written;
//   ipc::cmd_json_exception_e from send_r when the reply's body does not parse.

#include <chrono>
#include <cstdint>

#include "shared/ipc/cmd_endpoint.h"
#include "shared/ipc/cmd_json.h"

namespace ipc {

class cmd_json_endpoint_t : public cmd_endpoint_t {
 public:
  using cmd_endpoint_t::cmd_endpoint_t;
  using cmd_endpoint_t::send;    // bare frames such as cmd_exit
  using cmd_endpoint_t::send_r;

  // A command that expects no reply: a new ticket, flags cmd_flag_json.
  void send(cmd_opcode_t opcode, const json& body);
  // The same with the caller's flags (cmd_flag_json is added) and ticket: replies and events.
  void send(cmd_opcode_t opcode, uint16_t flags, uint32_t ticket, const json& body);
  // A request (new ticket, flags cmd_flag_sync | cmd_flag_json); returns the reply's parsed body,
  // or the null value when the channel ended before the reply.
  json send_r(cmd_opcode_t opcode, const json& body);
  // The same, waiting at most `limit` for the reply; `timed_out` (when given) tells a reply that
  // did not come in time from a channel that ended. A reply that comes later goes to the sink.
  json send_r(cmd_opcode_t opcode, const json& body, std::chrono::nanoseconds limit, bool* timed_out);
};

// The receiver of a JSON endpoint. Pass it only to a cmd_json_endpoint_t: on_cmd hands the
// endpoint on as one.
class cmd_json_endpoint_sink_t : public cmd_endpoint_sink_it {
 public:
  // [reader thread] A frame with cmd_flag_json is parsed and passed to on_cmd_json (a body that
  // does not parse throws cmd_json_exception_e first); any other frame is logged and dropped.
  // A receiver that accepts bare frames overrides this and calls it for the others.
  void on_cmd(const cmd_hdr_t* cmd, cmd_endpoint_t* ep) override;

  // [reader thread] One JSON frame that no request waits for; `body` and `cmd` are valid only
  // during the call.
  virtual void on_cmd_json(const cmd_hdr_t* cmd, const json& body, cmd_json_endpoint_t* ep) = 0;
};

}  // namespace ipc
