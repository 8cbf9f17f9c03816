/*
 * Receives control frames and carries each one through to its reply. on_cmd separates JSON frames
 * from bare ones and parses the former; on_cmd_json finds the handler, runs it and sends its value
 * if the table says that the opcode has a reply. Failures in that step are logged with the request
 * and rethrown to the main program, which ends the feeder.
 */
#include "feeder/command_sink.h"

#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include "feeder/command_handlers.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/ipc/json_text.h"
#include "shared/lgr.h"

namespace {

constexpr uint32_t area_cmd = 0x1000008;

// The compact text of a body for the log, its first 256 bytes; "empty" for null, {} and []. Bodies
// come from cmd_json_parse, so their nesting is bounded and the dump does not recurse deeply.
std::string body_text(const ipc::json& body) {
  if (body.is_null() || (body.is_object() && body.empty()) || (body.is_array() && body.empty())) return "empty";
  // Invalid UTF-8 is replaced instead of throwing, which matters because this also runs inside the
  // catch block of on_cmd_json.
  return ipc::json_text_for_log(body.dump(-1, ' ', false, ipc::json::error_handler_t::replace));
}

void send_response(const ipc::cmd_hdr_t* cmd, ipc::cmd_json_endpoint_t* ep, const ipc::json& value) {
  // The reply repeats the request's opcode and ticket, which tie it to that request.
  ep->send(static_cast<ipc::cmd_opcode_t>(cmd->opcode), ipc::cmd_flag_reply, cmd->ticket_id, value);
  // Tested first so that the body is not turned into text when debug logging is off.
  if (lgr_has_area_and_lod(area_cmd, lgr_lod_debug))
    lgr_dbg(area_cmd,
            "tarnel-feeder, command_sink_t::on_cmd_json, send_response cmd: 0x%x flags: 0x%x, ticket_id: %u, ret js "
            "cmd body: %s",
            cmd->opcode, cmd->flags, cmd->ticket_id, body_text(value).c_str());
}

}  // namespace

void command_sink_t::on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) {
  if (cmd->flags & ipc::cmd_flag_json) {
    // This runs outside the try block of on_cmd_json, so a parse error goes straight to the
    // caller.
    const ipc::json body = ipc::cmd_json_parse(cmd);
    // The cast is unchecked: the endpoint must be a cmd_json_endpoint_t, which is what both main
    // programs create.
    on_cmd_json(cmd, body, static_cast<ipc::cmd_json_endpoint_t*>(ep));
    return;
  }
  if (cmd->opcode == ipc::cmd_exit) {
    // The POSIX loop tests this flag after each task, so tasks still queued behind the exit
    // command do not run.
    m_cx->exit_requested = true;
    if (m_cx->control) m_cx->control->run_exit_request();
    return;
  }
  lgr_err(area_cmd, "tarnel-feeder, command_sink_t::on_cmd unknown opcode gotten: 0x%x flags: 0x%x ticket_id: %u",
          cmd->opcode, cmd->flags, cmd->ticket_id);
}

void command_sink_t::on_cmd_connection_broken(ipc::cmd_endpoint_t*) {
  lgr_err(area_cmd, "tarnel-feeder, command_sink_t::on_cmd_connection_broken - exiting");
  // No exit handler may run under a live device thread.
  feeder_stop_started_devices(m_cx);
  // std::exit does not unwind main, so the cleanup after its loop never happens and the layer has
  // to be shut down here.
  adm_shutdown(m_cx->adm);
  lgr_sync();
  std::exit(1);
}

void command_sink_t::on_cmd_json(const ipc::cmd_hdr_t* cmd, const ipc::json& body, ipc::cmd_json_endpoint_t* ep) {
  try {
    if (lgr_has_area_and_lod(area_cmd, lgr_lod_debug))
      lgr_dbg(area_cmd,
              "tarnel-feeder, command_sink_t::on_cmd_json, received cmd: 0x%x flags: 0x%x, ticket_id: %u, js cmd "
              "body: %s",
              cmd->opcode, cmd->flags, cmd->ticket_id, body_text(body).c_str());
    const cs_handler_entry_t* entry = cs_handler_of(cmd->opcode);
    if (!entry) {
      lgr_err(area_cmd, "tarnel-feeder, command_sink_t::on_cmd_json unknown opcode gotten: 0x%x, js: %s", cmd->opcode,
              body_text(body).c_str());
      return;
    }
    // The handler finishes before the reply is sent, so its effect stands even if the send throws.
    ipc::json value = entry->handler(m_cx, body);
    if (entry->has_reply) send_response(cmd, ep, value);
  } catch (const std::exception& e) {
    lgr_err(area_cmd,
            "tarnel-feeder, command_sink_t::on_cmd_json, exception during processing cmd: 0x%x flags: 0x%x, "
            "ticket_id: %u, exception type: %s, exception text: %s, js cmd body: %s",
            cmd->opcode, cmd->flags, cmd->ticket_id, typeid(e).name(), e.what(), body_text(body).c_str());
    throw;
  }
}
