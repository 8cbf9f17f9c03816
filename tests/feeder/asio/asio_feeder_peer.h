#pragma once
// The plug-in's side of the Windows feeder tests: test ASIO drivers registered in the prefix,
// the real tarnel-feeder.exe launched as the plug-in launches it, its events collected, and the
// sample stream of a started device served and answered.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plug-in/feeder_client/adc.subprocess.win32.h"
#include "shared/ipc/cmd_json_endpoint.h"
#include "shared/ipc/cmd_samples.h"
#include "shared/ipc/unix_domain_server.win32.h"
#include "tests/win/test_asio/test_asio.h"

namespace asio_test {

// A build artefact beside this program, or one folder up (benchmarks sit in a sub-folder).
std::wstring artifact(const wchar_t* file);

// Writes HKLM\software\asio\<key> ("CLSID", "Description" unless null, "config") and the class's
// InprocServer32 entry naming tarnel_test_asio.dll beside this program.
void register_driver(const std::wstring& key, const std::wstring& clsid_text, const wchar_t* description,
                     const std::string& config);
void unregister_driver(const std::wstring& key);
// Deletes HKLM\software\asio and the test classes' entries.
void clear_registry();

// The driver's counters, mapped for the test's lifetime (zero until the driver writes them).
class driver_stats_t {
 public:
  explicit driver_stats_t(const std::wstring& key);
  ~driver_stats_t();
  const test_asio_stats_t* operator->() const { return m_stats; }
  // Releases the stepped clock n times.
  void step(int n = 1);
  // Waits until switches >= n; false after `ms`.
  bool wait_switches(LONG n, DWORD ms = 10000) const;

 private:
  HANDLE m_mapping = nullptr;
  HANDLE m_step = nullptr;
  test_asio_stats_t* m_stats = nullptr;
};

struct event_t {
  uint16_t opcode;
  uint32_t ticket;
  ipc::json body;
};

class feeder_peer_t : public ipc::cmd_json_endpoint_sink_t {
 public:
  feeder_peer_t();  // launches the feeder; check ok()
  ~feeder_peer_t() override;
  bool ok() const { return m_ep != nullptr; }

  ipc::json request(ipc::cmd_opcode_t opcode, const ipc::json& body) { return m_ep->send_r(opcode, body); }
  void send(ipc::cmd_opcode_t opcode, const ipc::json& body) { m_ep->send(opcode, body); }
  // Answers every cmd_resync_device event with its echo (default on).
  void echo_resync(bool on) { m_echo = on; }
  // Waits for an event that `pred` accepts, among those not yet taken; taken events are skipped.
  bool wait_event(const std::function<bool(const event_t&)>& pred, DWORD ms, event_t* out = nullptr);
  std::vector<event_t> events();
  // The exit command; the feeder's exit code (0xDEAD when it did not end in `ms`).
  DWORD exit_feeder(DWORD ms = 20000);
  uint32_t feeder_pid() const { return m_cx ? m_cx->process_id : 0; }

  void on_cmd_json(const ipc::cmd_hdr_t* cmd, const ipc::json& body, ipc::cmd_json_endpoint_t* ep) override;
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {}

 private:
  std::shared_ptr<asio::adm_subprocess_cx_t> m_cx;
  std::shared_ptr<ipc::cmd_json_endpoint_t> m_ep;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<event_t> m_events;
  size_t m_taken = 0;
  bool m_echo = true;
};

// One samples request as the stream saw it, with its inputs.
struct request_t {
  uint16_t flags;
  uint32_t ticket;
  uint32_t frames, channels, out_channels;
  double sample_time;
  std::vector<std::vector<float>> inputs;
};

// The stream of one started device. The reply of a request is what `reply` builds (default: a
// ramp on every requested channel); a reply that is empty sends nothing.
class device_stream_t : public ipc::cmd_endpoint_sink_it {
 public:
  using reply_fn = std::function<std::vector<uint8_t>(const ipc::cmd_samples_t& req, uint64_t index)>;
  explicit device_stream_t(feeder_peer_t& peer);
  ~device_stream_t() override;
  // cmd_ad_start with a fresh stream name; the feeder's answer. On true the stream runs.
  bool start(const std::string& dev_id);
  bool stream_ready(const std::string& dev_id);
  bool stop(const std::string& dev_id);
  void set_reply(reply_fn f);
  std::vector<request_t> requests();
  bool wait_requests(size_t n, DWORD ms = 10000);
  bool broken() const { return m_broken; }

  // The default reply's sample k of frame `index`'s channel c.
  static float ramp(uint64_t index, uint32_t frames, uint32_t k, uint32_t c);

  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override;
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override { m_broken = true; }

 private:
  feeder_peer_t& m_peer;
  ipc::udsrv_ptr_t m_server;
  ipc::udcon_ptr_t m_con;
  std::unique_ptr<ipc::cmd_endpoint_t> m_ep;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<request_t> m_requests;
  reply_fn m_reply;
  std::atomic<bool> m_broken{false};
};

// A unique key name for this process: "t<pid>_<n>".
std::wstring unique_key(const char* what);
std::string utf8(const std::wstring& w);

}  // namespace asio_test
