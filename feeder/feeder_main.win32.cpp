// tarnel-feeder, Windows form: a GUI-subsystem program (no console) with a plain main. Its control
// channel is the inherited standard input and output, two overlapped pipes. The control reader
// loop runs on the main thread and dispatches the hidden window's messages while it waits, so the
// device layer's posted tasks run there between two commands, never inside one.
//
// Exit codes: 0 after the exit command or a malformed frame; 1 without standard input and output
// pipes, on a broken control channel, or when the loop cannot run.
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "feeder/audio_device_change.h"
#include "feeder/command_sink.h"
#include "feeder/feeder_cx.h"
#include "shared/adm_message_window.win32.h"
#include "shared/ipc/cmd_ticket_id.h"
#include "shared/lgr.h"

namespace {

// Null, INVALID_HANDLE_VALUE (what wine gives for a null handle) and a console handle all count
// as missing: the channel must be a pipe.
bool is_pipe(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_PIPE; }

// [main thread] Leaves without exit handlers, after every started device has stopped.
[[noreturn]] void leave_broken(feeder_cx_t* cx) {
  feeder_stop_started_devices(cx);
  adm_shutdown(cx->adm);
  lgr_sync();
  std::_Exit(1);
}

// [main thread] Frames go straight to the command sink: the loop runs on the main thread.
class control_sink_t : public ipc::cmd_endpoint_sink_it {
 public:
  explicit control_sink_t(feeder_cx_t* cx) : m_cx(cx) {}
  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override {
    try {
      m_cx->command_sink->on_cmd(cmd, ep);
    } catch (const std::exception& e) {
      lgr_err(0x1000008, "tarnel-feeder, the command loop ends on an exception: %s", e.what());
      leave_broken(m_cx);
    } catch (...) {
      lgr_err(0x1000008, "tarnel-feeder, the command loop ends on an exception");
      leave_broken(m_cx);
    }
  }
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {
    lgr_err(0x1000008, "tarnel-feeder, command_sink_t::on_cmd_connection_broken - exiting");
    leave_broken(m_cx);
  }

 private:
  feeder_cx_t* m_cx;
};

}  // namespace

int main() {
  lgr_init({"stderr", "stderr", lgr_lod_error, lgr_area_all, true});
  cmd_ticket_id_reset(100000);

  adm_message_window_t window;  // the main thread runs its tasks
  feeder_cx_t cx;
  cx.adm = adm_create();
  adm_set_host(cx.adm, {[&window](std::function<void()> task) { window.post(std::move(task)); },
                        [&cx](const std::shared_ptr<ad_cx_t>& ad) { feeder_request_resync(&cx, ad); }});
  cx.change_subscriber = std::make_shared<audio_device_change_t>(&cx);
  adm_subscribe(cx.adm, cx.change_subscriber.get());
  cx.command_sink = std::make_shared<command_sink_t>(&cx);

  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!is_pipe(in) || !is_pipe(out)) {
    lgr_err(lgr_area_rpc, "the tarnel-feeder was launched without proper stdin/out pipes, it will exit now");
    ::OutputDebugStringA("the tarnel-feeder was launched without proper stdin/out pipes, it will exit now");
    adm_unsubscribe(cx.adm, cx.change_subscriber.get());
    adm_shutdown(cx.adm);
    return 1;
  }

  control_sink_t sink(&cx);
  int code = 0;
  try {
    cx.control = std::make_shared<ipc::cmd_json_endpoint_t>(in, out, &sink);
    cx.control->run();
  } catch (const std::exception& e) {
    lgr_err(0x1000008, "tarnel-feeder, the command loop ends on an exception: %s", e.what());
    code = 1;
  }

  adm_unsubscribe(cx.adm, cx.change_subscriber.get());
  feeder_stop_started_devices(&cx);
  adm_shutdown(cx.adm);
  cx.control.reset();
  cx.command_sink.reset();
  cx.change_subscriber.reset();
  cx.adm.reset();
  window.destroy();
  return code;
}
