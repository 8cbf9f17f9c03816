#pragma once
// command_sink_t: the feeder's receiver of the control channel. It serves the device protocol of
// the plug-in's feeder client: one handler per opcode, a reply (flags cmd_flag_reply, the
// request's opcode and ticket) for every request that has one, nothing for the others.
//
// - Its calls run on the command thread, one at a time (the Windows feeder's control reader is
//   that thread; the POSIX feeder hands every frame over to it).
// - An exception of a handler (a key missing or of the wrong JSON type, a reply that cannot be
//   written) is logged with the request and thrown on: the feeder then ends without a reply.

#include <cstdint>

#include "feeder/feeder_cx.h"
#include "shared/ipc/cmd_json_endpoint.h"

class command_sink_t : public ipc::cmd_json_endpoint_sink_t {
 public:
  explicit command_sink_t(feeder_cx_t* cx) : m_cx(cx) {}

  // JSON frames go to on_cmd_json (a body that does not parse throws); the bare cmd_exit ends the
  // control loop; other bare frames are logged and dropped.
  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override;
  // Logs, stops every started device and ends the process with exit code 1.
  void on_cmd_connection_broken(ipc::cmd_endpoint_t* ep) override;
  void on_cmd_thread_started() override {}
  void on_cmd_thread_will_end() override {}
  void on_cmd_json(const ipc::cmd_hdr_t* cmd, const ipc::json& body, ipc::cmd_json_endpoint_t* ep) override;

 private:
  feeder_cx_t* m_cx;
};
