// tarnel-feeder, POSIX form: the plug-in's helper process. Its control channel is standard input
// and output; every command handler, every posted task and every event runs on the main thread.
// The control channel's reader is a thread of its own that hands each frame to the main thread,
// so that the tasks of the device layer run between two commands, never inside one.
//
// Exit codes: 0 after the exit command (or --help); 1 without standard input and output, on a
// broken control channel, or when a command cannot be handled; 2 for any argument but --help.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>

#include "feeder/audio_device_change.h"
#include "feeder/command_queue.h"
#include "feeder/command_sink.h"
#include "feeder/feeder_cx.h"
#include "shared/ipc/cmd_ticket_id.h"
#include "shared/lgr.h"

namespace {

// [control reader thread] copies each frame and hands it to the main thread.
class control_relay_t : public ipc::cmd_endpoint_sink_it {
 public:
  control_relay_t(feeder_cx_t* cx, command_queue_t* queue) : m_cx(cx), m_queue(queue) {}

  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override {
    auto frame = std::make_shared<std::vector<uint32_t>>((cmd->size + 3) / 4);
    std::memcpy(frame->data(), cmd, cmd->size);
    // Waits while the queue is full: the plug-in's writes then wait too.
    m_queue->post_frame(
        [cx = m_cx, frame, ep] {
          cx->command_sink->on_cmd(reinterpret_cast<const ipc::cmd_hdr_t*>(frame->data()), ep);
        },
        cmd->size);
  }

  void on_cmd_connection_broken(ipc::cmd_endpoint_t* ep) override {
    m_queue->post([cx = m_cx, ep] {
      // The reader has ended: join it before the sink ends the process.
      ep->run_exit();
      cx->command_sink->on_cmd_connection_broken(ep);
    });
  }

 private:
  feeder_cx_t* m_cx;
  command_queue_t* m_queue;
};

bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

constexpr const char* usage =
    "usage: tarnel-feeder\n"
    "       tarnel-feeder --help\n"
    "The Tarnel plug-in starts tarnel-feeder itself, with no arguments and its standard input and\n"
    "output on one end of a socket pair: the control channel over which the plug-in reaches the\n"
    "machine's audio devices. It ends when the plug-in sends the exit command or closes the channel.\n";

// The plug-in starts the feeder with no arguments; anything else is someone at a terminal, whom a
// feeder waiting for commands on standard input would leave hanging.
int refuse_arguments(int argc, char** argv) {
  const std::string first = argv[1];
  if (first == "--help" && argc == 2) {
    std::fputs(usage, stdout);
    return 0;
  }
  const std::string why = first == "--help" ? "--help takes nothing after it" : "unknown option " + first;
  std::fprintf(stderr, "tarnel-feeder: %s\n%s", why.c_str(), usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return refuse_arguments(argc, argv);
  // Errors only on standard error, which the plug-in's terminal shares; the first line announces
  // the logger, so that each feeder's start (and a replacement's) shows in that output.
  lgr_init({"stderr", "stderr", lgr_lod_error, lgr_area_all, true});
  cmd_ticket_id_reset(100000);
  // A plug-in that is gone is a broken channel, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  command_queue_t queue;
  feeder_cx_t cx;
  cx.adm = adm_create();
  adm_set_host(cx.adm, {[&queue](std::function<void()> task) { queue.post(std::move(task)); },
                        [&cx](const std::shared_ptr<ad_cx_t>& ad) { feeder_request_resync(&cx, ad); }});
  cx.change_subscriber = std::make_shared<audio_device_change_t>(&cx);
  adm_subscribe(cx.adm, cx.change_subscriber.get());
  cx.command_sink = std::make_shared<command_sink_t>(&cx);

  if (!fd_open(STDIN_FILENO) || !fd_open(STDOUT_FILENO)) {
    lgr_err(lgr_area_rpc, "the tarnel-feeder was launched without proper stdin/out pipes, it will exit now");
    adm_unsubscribe(cx.adm, cx.change_subscriber.get());
    adm_shutdown(cx.adm);
    return 1;
  }

  control_relay_t relay(&cx, &queue);
  int code = 0;
  try {
    cx.control = std::make_shared<ipc::cmd_json_endpoint_t>(STDIN_FILENO, STDOUT_FILENO, &relay);
    cx.control->run_on_thread("cmd_endpoint-ctl");
    while (!cx.exit_requested) queue.run_one();
  } catch (const std::exception& e) {
    lgr_err(0x1000008, "tarnel-feeder, the command loop ends on an exception: %s", e.what());
    code = 1;
  }

  // The reader may be waiting for room in the queue: release it before it is joined.
  queue.close();
  adm_unsubscribe(cx.adm, cx.change_subscriber.get());
  feeder_stop_started_devices(&cx);
  adm_shutdown(cx.adm);
  if (cx.control) cx.control->run_exit();
  cx.control.reset();
  cx.command_sink.reset();
  cx.change_subscriber.reset();
  cx.adm.reset();
  return code;
}
