#pragma once
#ifdef _WIN32
// The Windows form: the client of the Tarnel IO kernel driver.
#include "plug-in/win/shared_data.win32.h"
#else
// The plug-in's client of the Tarnel IO device. It maps the device's shared memory (the view),
// connects to the driver's socket and serves the driver's two notifications on its reader thread
// "sink_thread":
// - an input request (the device consumed input): the external-output sink fills one block, which
//   is added into the input rings one device buffer ahead of the frames just consumed, under the
//   shared mutex, so that several plug-ins mix;
// - an output request (the device posted output): the frames posted since the last read are
//   copied out of the output rings without a lock and handed to the external-input sink in chunks
//   of 512 frames.
// Lengths are frames per channel; the device has two channels each way. Positions are device
// sample times.
//
// Threads: construction, registration, `reset_positions` and destruction on any non-real-time
// thread (the processor's); the handlers on "sink_thread", one at a time. Destruction joins
// "sink_thread": once it returns no handler runs and no sink is called.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "driver/shared/tarnel_io_data.h"
#include "plug-in/devices/audio_devices.h"
#include "shared/ipc/cmd_endpoint.h"
#include "shared/ipc/unix_domain_connection.h"

// The driver's notification opcodes (bare 12-byte frames, nothing answered).
inline constexpr uint16_t vl_tarnel_io_cmd_input_request = 0x2001;
inline constexpr uint16_t vl_tarnel_io_cmd_output_request = 0x2002;

// The receiver of the driver's notifications: runs the matching handler, ignores anything else.
class client_sink_t final : public ipc::cmd_endpoint_sink_it {
 public:
  client_sink_t(std::function<void()> input_request, std::function<void()> output_request);
  // [sink_thread]
  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override;
  // [sink_thread] one line on standard output; there is no reconnection.
  void on_cmd_connection_broken(ipc::cmd_endpoint_t* ep) override;

 private:
  std::function<void()> m_input_request;
  std::function<void()> m_output_request;
};

class vl_tarnel_io_client_t : public vl_tarnel_io_data_t {
 public:
  static constexpr uint32_t buffer_frames = 4096;  // the most frames one request moves
  static constexpr uint32_t block_frames = 512;    // frames per call of the external-input sink
  // A write position further than this beyond the device's next frame is stale (the device's IO
  // restarted, or a wrong sample time): the next block goes right after the device's frames.
  static constexpr int64_t write_ahead_max = 4096;

  // Opens the view, reads the device's rate, connects (two attempts) and starts "sink_thread".
  // Never throws: failures are logged and leave the client without connection.
  vl_tarnel_io_client_t();
  // Clears the ready flag, ends and joins "sink_thread", closes the connection.
  ~vl_tarnel_io_client_t() override;

  // Registers (or, with nulls, clears) the sinks under the client mutex. `ext_input` receives the
  // frames read from the output rings; `ext_output` fills the blocks for the input rings. Not
  // owned: clear them before the sinks go away.
  void set_audio_callbacks(audio_callback_it* ext_input, audio_callback_it* ext_output);
  // Both positions back to 0 (atomic stores): the next input request writes one buffer ahead of
  // the device again, the next output request reads only the newest post.
  void reset_positions();

  // The device's rate as last read from the shared memory (44100 until a valid one was seen).
  float sample_rate() const { return m_sample_rate.load(std::memory_order_relaxed); }
  bool is_connected() const { return m_endpoint != nullptr; }
  int64_t write_position() const { return m_write_position.load(); }
  int64_t read_position() const { return m_read_position.load(); }
  // Input blocks dropped because the shared mutex could not be had in time.
  uint64_t lock_timeouts() const { return m_lock_timeouts.load(std::memory_order_relaxed); }

  // The handlers of the two notifications. [sink_thread] never allocate; the input handler waits
  // at most `lock_wait_ns` for the shared mutex.
  void on_input_request();
  void on_output_request();

  static constexpr long lock_wait_ns = 250000;
  // One of the device's rates.
  static bool is_device_rate(float rate);

 private:
  void connect();
  audio_callback_it* take_sink(bool ext_input);
  // After a duration changed: the reader thread's priority follows the shorter buffer.
  void apply_priority();
  bool lock_shared_mutex();

  float m_in_buffers[2][buffer_frames] = {};   // what the output rings gave, for the external input
  float m_out_buffers[2][buffer_frames] = {};  // what the external output gave, for the input rings
  float* m_in_ptrs[2] = {m_in_buffers[0], m_in_buffers[1]};
  float* m_out_ptrs[2] = {m_out_buffers[0], m_out_buffers[1]};
  std::atomic<int64_t> m_write_position{0};
  std::atomic<int64_t> m_read_position{0};
  uint32_t m_block_size = block_frames;
  audio_callback_it* m_ext_input = nullptr;   // guarded by m_mutex
  audio_callback_it* m_ext_output = nullptr;  // guarded by m_mutex
  std::mutex m_mutex;
  std::unique_ptr<client_sink_t> m_sink;
  ipc::udcon_ptr_t m_connection;
  std::shared_ptr<ipc::cmd_endpoint_t> m_endpoint;
  float m_in_duration = 0.0001f;   // [sink_thread]
  float m_out_duration = 0.0001f;  // [sink_thread]
  float m_last_period = 0.f;       // [sink_thread]
  std::atomic<uint64_t> m_lock_timeouts{0};
};
#endif  // _WIN32
