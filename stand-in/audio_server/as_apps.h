#pragma once
// as_apps_t: applications of the test audio server. It listens on "/tmp/" + name; each
// connection is an IO client of the device (AddDeviceClient with its pid, StartIO; StopIO and
// RemoveDeviceClient when it leaves). Frames are an ipc::cmd_hdr_t and a body:
//   0x3001 app -> server: u32 frames, interleaved stereo float32; queued per app up to one
//          second and mixed into WriteMix (missing frames are silence);
//   0x3002 server -> app: u64 sample time, u32 frames, interleaved stereo float32, after every
//          ReadInput, sent without blocking (dropped when the socket is full).

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/ipc/unix_domain_server.h"
#include "stand-in/audio_server/as_harness.h"

inline constexpr uint16_t as_app_play = 0x3001;
inline constexpr uint16_t as_app_input = 0x3002;

class as_apps_t {
 public:
  as_apps_t(as_harness_t& h, const std::string& name, double rate, AudioObjectID device = 3);
  ~as_apps_t();
  as_apps_t(const as_apps_t&) = delete;
  as_apps_t& operator=(const as_apps_t&) = delete;

  bool ok() const { return m_server != nullptr; }
  // [IO thread] adds each app's next frames into `out`.
  void mix(uint64_t sample_time, uint32_t frames, float* out);
  // [IO thread] sends the input block to every app without blocking.
  void send_input(uint64_t sample_time, uint32_t frames, const float* in);
  size_t app_count() const;

 private:
  struct app_t {
    ipc::udcon_ptr_t con;
    UInt32 client_id = 0;
    pid_t pid = 0;
    std::thread reader;
    std::mutex mutex;
    std::deque<float> queue;
    std::atomic<bool> gone{false};
  };
  void accept_loop();
  void read_loop(app_t* app);

  as_harness_t& m_h;
  const double m_rate;
  const AudioObjectID m_device;
  ipc::udsrv_ptr_t m_server;
  int m_exit[2] = {-1, -1};
  std::thread m_accept;
  mutable std::mutex m_mutex;
  std::list<std::unique_ptr<app_t>> m_apps;
  UInt32 m_next_client = 100;
  std::vector<uint8_t> m_frame;  // IO thread only
};
