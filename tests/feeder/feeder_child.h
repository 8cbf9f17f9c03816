#pragma once
// Plays the plug-in against a real tarnel-feeder child: the control channel on a socket pair as
// the child's standard input and output, its standard error in a file, a HOME of its own, and
// the plug-in's side of device streams.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/ipc/cmd_json_endpoint.h"
#include "shared/ipc/cmd_samples.h"
#include "shared/ipc/unix_domain_server.h"

namespace feeder_test {

using ipc::json;
using namespace std::chrono_literals;

// Polls `f` for up to 20 s.
bool eventually(const std::function<bool()>& f);
// Waits while `progress` keeps moving towards `goal`: true once it is there, false when it stood
// still for 20 s (a hang, however slowly the machine runs).
bool while_progressing(const std::function<size_t()>& progress, size_t goal);

struct temp_home_t {
  std::string path;
  temp_home_t();
  ~temp_home_t();
  std::string settings() const { return path + "/.config/com.veltrona.tarnel"; }
  // Replaces the devices file whole, as an editor saving it does.
  void write_devices(const std::string& text) const;
};

// One frame the plug-in received without waiting for it: events of the feeder.
struct frame_t {
  uint16_t opcode, flags;
  uint32_t ticket;
  json body;
};

class feeder_child_t : public ipc::cmd_json_endpoint_sink_t {
 public:
  // Starts the feeder with HOME and XDG_CONFIG_HOME at `home`. With close_stdio the child gets
  // neither standard input nor output.
  explicit feeder_child_t(const temp_home_t& home, bool close_stdio = false);
  ~feeder_child_t() override;

  json request(uint16_t opcode, const json& body) {
    return ep->send_r(static_cast<ipc::cmd_opcode_t>(opcode), body);
  }
  // The same, null when no reply came within `limit`.
  json request(uint16_t opcode, const json& body, std::chrono::nanoseconds limit) {
    return ep->send_r(static_cast<ipc::cmd_opcode_t>(opcode), body, limit, nullptr);
  }
  // A JSON command with the given flags and ticket, not waited for.
  void command(uint16_t opcode, uint16_t flags, uint32_t ticket, const json& body);
  void bare(uint16_t opcode, uint16_t flags, uint32_t ticket);
  // A JSON frame with `text` as its body, byte for byte, not waited for.
  void raw_json(uint16_t opcode, uint16_t flags, uint32_t ticket, const std::string& text);
  // The child's peak resident set (VmHWM) in bytes; 0 when unknown.
  uint64_t peak_rss() const;
  void close_control();  // the plug-in goes away

  // The child's exit code; -1 when it did not end within 20 s, 128 + n for signal n.
  int wait_exit();
  // Everything the child wrote to standard error so far.
  std::string log() const;
  bool log_has(const std::string& text) const {
    return eventually([&] { return log().find(text) != std::string::npos; });
  }

  // Waits for the next unclaimed frame of an opcode and takes it.
  bool next_frame(uint16_t opcode, frame_t& out);
  // The same for the next one that `meant` accepts; the others stay unclaimed.
  bool next_frame(uint16_t opcode, frame_t& out, const std::function<bool(const frame_t&)>& meant);
  std::vector<frame_t> frames_of(uint16_t opcode);
  size_t count_of(uint16_t opcode);

  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override;
  void on_cmd_json(const ipc::cmd_hdr_t*, const json&, ipc::cmd_json_endpoint_t*) override {}
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}

  std::unique_ptr<ipc::cmd_json_endpoint_t> ep;
  int pid = -1;

 private:
  std::string m_log_path;
  int m_fd = -1;
  int m_status = -1;
  bool m_exited = false;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<frame_t> m_frames;
};

// The plug-in's side of one device stream: answers each samples request with the reply that
// `answer` makes (by default `out_channels` channels of `reply_value`), and keeps what came.
class stream_t : public ipc::cmd_endpoint_sink_it {
 public:
  explicit stream_t(const std::string& sock_name);
  ~stream_t() override;
  // Accepts the feeder's connection and starts the reader. False when nothing connects.
  bool accept();

  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override;
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override { broken = true; }

  // Makes the reply frame to a request; by default the samples of `fill` (frame m of the
  // stream's output, counted from the first reply).
  std::function<std::vector<uint8_t>(const ipc::cmd_samples_t& req, uint64_t first_frame)> answer;

  std::string name;
  std::atomic<int> requests{0};
  std::atomic<bool> broken{false};
  std::atomic<bool> bad{false};  // a request that failed the check
  std::mutex mutex;
  std::vector<std::vector<float>> inputs;  // per channel, every input frame received
  std::vector<uint32_t> tickets;
  ipc::cmd_samples_t last{};

 private:
  ipc::udsrv_ptr_t m_server;
  ipc::udcon_ptr_t m_con;
  std::unique_ptr<ipc::cmd_endpoint_t> m_ep;
  uint64_t m_sent = 0;
  bool m_raised = false;
};

// The reply that carries, on every channel, frame m of the ramp m + 1.
std::vector<uint8_t> ramp_reply(const ipc::cmd_samples_t& req, uint64_t first_frame);

// A stream name of this process and test.
std::string unique_sock_name(const char* tag);

}  // namespace feeder_test
