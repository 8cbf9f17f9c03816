#pragma once
#ifdef _WIN32
// The Windows form: the client of the Tarnel IO kernel driver.
#include "plug-in/win/shared_data.win32.h"
#else
// The plug-in's client of the Tarnel IO device. It maps the device's shared memory (the view),
// connects to the driver's socket and serves the driver's two notifications on its reader thread
// "sink_thread":
// - an input request (the device consumed input): the external-output sink gives exactly as many
//   frames as the device consumed since the previous request, and the newest of them are added
//   into the input rings one device buffer ahead of the frames just consumed (atomic adds, so
//   that several plug-ins mix). Frames for positions the device already took, after a stall or a
//   lost notification, are dropped: the device played silence there, and the delay stays one
//   device buffer plus the FIFO;
// - an output request (the device posted output): the frames posted since the last read, each
//   once, are copied out of the output rings and handed to the external-input sink in chunks of
//   512 frames; frames the ring no longer holds are delivered as silence. While the input request
//   before it served the external output, reading stops at the end of what that request
//   consumed, so that both FIFOs of a loop through the device move the same device time;
//   later posts come with the next request.
// Every value read from the shared memory is range-checked; a sample time that jumps makes the
// client start over at the device's position (logged from the watch thread, `vl_event_log_t`).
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
  // Frames the device may have moved since the previous request before the client starts over
  // at its position (an IO restart, a long stall or a stranger's value).
  static constexpr int64_t catch_up_max = vl_tarnel_io_ring_frames;
  // Posted frames read back from the output rings at most: the rest of the ring may already hold
  // the device's next post.
  static constexpr int64_t ring_backlog_max = vl_tarnel_io_ring_frames / 2;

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
  // The device buffer the client writes ahead by (`in_frames` of the last valid input request,
  // at most 4096); 0 until one came. A change calls the write-ahead callback.
  uint32_t write_ahead() const { return m_write_ahead.load(std::memory_order_relaxed); }
  // [sink_thread] called with the new write-ahead; must not block (the processor defers its
  // report to its own thread). Set before the sinks are registered.
  void set_write_ahead_callback(std::function<void(uint32_t)> cb) { m_write_ahead_cb = std::move(cb); }
  // Starts over at the device's position since construction (sample times that jumped).
  uint64_t resyncs() const { return m_resyncs.load(std::memory_order_relaxed); }
  // [sink_thread] called at each start-over, before the request moves any audio, with whether it
  // is the external input's side (an output request): the two sides then moved different
  // stretches of the device's time, and the FIFOs no longer add up to the loop's delay. Must not
  // block. Set before the sinks are registered.
  void set_resync_callback(std::function<void(bool ext_input)> cb) { m_resync_cb = std::move(cb); }

  // The handlers of the two notifications. [sink_thread] never block or allocate.
  void on_input_request();
  void on_output_request();
  // One of the device's rates.
  static bool is_device_rate(float rate);

 private:
  void connect();
  void on_watch() override;
  audio_callback_it* take_sink(bool ext_input);
  // Pulls `frames` from the external-output sink and adds those at positions from `first_kept`
  // on into the input rings; `pos` is the position of the first pulled frame.
  void pull_and_add(audio_callback_it* sink, uint64_t pos, int64_t frames, uint64_t first_kept);
  void deliver(audio_callback_it* sink, uint64_t start, int64_t count, bool silent);
  bool rate_and_priority(uint32_t frames, bool input);
  // After a duration changed: the reader thread's priority follows the shorter buffer.
  void apply_priority();
  // [sink_thread] one start-over of a side.
  void resynced(bool ext_input);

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
  uint64_t m_consumed_end = 0;  // [sink_thread] end of the frames the device consumed at the last input request
  bool m_in_step = false;       // [sink_thread] the last input request served the external output
  std::atomic<uint32_t> m_write_ahead{0};
  std::function<void(uint32_t)> m_write_ahead_cb;
  std::atomic<uint64_t> m_resyncs{0};
  std::function<void(bool)> m_resync_cb;
  std::atomic<uint64_t> m_non_finite{0};
  vl_event_log_t m_resync_log, m_non_finite_log;  // [watch thread]
};
#endif  // _WIN32
