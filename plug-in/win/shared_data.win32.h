#pragma once
// The plug-in's client of the Tarnel IO device on Windows, a kernel driver reached through device
// I/O control. Two transfer threads wait for the driver's two events:
// - the output event: the driver wants the next block of plug-in output; the external-output sink
//   fills it and it is sent;
// - the input event: the driver has a block of device output; it is read and handed to the
//   external-input sink.
// The client offers two channels each way and moves at most 4096 frames per block. Lengths are
// frames per channel; positions are the driver's stream positions in frames.
//
// Threads: construction, registration, `reset_positions`, `get_format` and destruction on any
// non-real-time thread; the transfers on their own threads, which are the device threads of the
// virtual device. Destruction ends and joins both threads: once it returns no sink is called.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "plug-in/devices/audio_devices.h"
#include "plug-in/win/device_io.win32.h"

// The base of the client: its ready flag, set as soon as it exists and cleared by the client's
// destructor.
class vl_tarnel_io_data_t {
 public:
  vl_tarnel_io_data_t() = default;
  virtual ~vl_tarnel_io_data_t() = default;
  vl_tarnel_io_data_t(const vl_tarnel_io_data_t&) = delete;
  vl_tarnel_io_data_t& operator=(const vl_tarnel_io_data_t&) = delete;

  bool is_ready() const { return m_ready.load(std::memory_order_acquire); }

 protected:
  std::atomic<bool> m_ready{true};
};

struct vl_tarnel_io_format_t {
  int input_channels = 0;
  int output_channels = 0;
  double output_rate = 0.0;  // plug-in to driver ("Tarnel IO driver in")
  double input_rate = 0.0;   // driver to plug-in ("Tarnel IO driver out")
  int buffer_frames = 0;
};

class vl_tarnel_io_client_t : public vl_tarnel_io_data_t {
 public:
  static constexpr uint32_t channels = 2;
  static constexpr uint32_t buffer_frames = 4096;  // the most frames one transfer moves
  static constexpr uint32_t input_block_size = 0x40030;
  static constexpr uint32_t output_block_size = 0x20010;

  // Opens the driver's first present interface and starts the two threads. A driver that is not
  // found or does not open, or refuses the output event, leaves the client without threads; this
  // is silent. Never throws.
  vl_tarnel_io_client_t();
  // The same over `io` (tests put a fake driver here).
  explicit vl_tarnel_io_client_t(std::unique_ptr<device_io_it> io);
  // Clears ready, wakes and joins both threads, closes the events and the device.
  ~vl_tarnel_io_client_t() override;

  // Registers (or, with nulls, clears) the sinks under the callback mutex; any thread. Not owned:
  // clear them before the sinks go away. A transfer that read the old pointer before may still
  // call it until it returns; the destructor waits for that.
  void set_audio_callbacks(audio_callback_it* ext_input, audio_callback_it* ext_output);
  // Output position, then input position, back to 0 (atomic exchanges); may run during transfers.
  void reset_positions();
  // False once the destructor has begun; else 2 and 2 channels, both rates, 4096 frames, also
  // without a driver.
  bool get_format(vl_tarnel_io_format_t* format) const;

  // The rate of the driver-to-plug-in direction, which the external input ("Tarnel IO driver out")
  // runs at; 44100 until the driver gave a valid one.
  float sample_rate() const { return m_input_rate.load(std::memory_order_relaxed); }
  // The rate of the plug-in-to-driver direction, which the external output ("Tarnel IO driver in")
  // runs at; 44100 until the driver gave a valid one.
  float output_sample_rate() const { return m_output_rate.load(std::memory_order_relaxed); }
  // True when the driver opened and took the output event: the transfer threads run.
  bool is_connected() const { return m_output_thread != nullptr; }
  int64_t output_position() const { return m_output_position.load(); }
  int64_t input_position() const { return m_input_position.load(); }

 private:
  void open_driver();
  // Thread entries of CreateThread (DWORD WINAPI), spelled without <windows.h>, which the engine's
  // sources do not include.
  static unsigned long __stdcall output_thread_proc(void* self);
  static unsigned long __stdcall input_thread_proc(void* self);
  void serve(void* event, bool output);
  // [transfer thread] never allocate; take the callback mutex only to read the sink.
  void output_transfer();
  void input_transfer();
  audio_callback_it* sink(bool ext_input);
  void end_thread(void*& thread, void*& event);

  std::unique_ptr<device_io_it> m_io;
  uint64_t m_driver_value_a = 0;  // read at opening, not used
  uint64_t m_driver_value_b = 0;  // read at opening, not used
  std::atomic<float> m_output_rate{44100.f};
  std::atomic<float> m_input_rate{44100.f};
  float m_in_buffers[channels][buffer_frames] = {};   // the driver's output, for the external input
  float m_out_buffers[channels][buffer_frames] = {};  // the external output, for the driver
  float* m_in_ptrs[channels] = {m_in_buffers[0], m_in_buffers[1]};
  float* m_out_ptrs[channels] = {m_out_buffers[0], m_out_buffers[1]};
  std::atomic<int64_t> m_output_position{0};
  std::atomic<int64_t> m_input_position{0};
  audio_callback_it* m_ext_input = nullptr;   // guarded by m_mutex
  audio_callback_it* m_ext_output = nullptr;  // guarded by m_mutex
  std::mutex m_mutex;
  // HANDLEs: the two transfer threads and the auto-reset events registered with the driver.
  void* m_output_thread = nullptr;
  void* m_input_thread = nullptr;
  void* m_output_event = nullptr;
  void* m_input_event = nullptr;
  std::unique_ptr<uint8_t[]> m_input_block;   // [input thread]
  std::unique_ptr<uint8_t[]> m_output_block;  // [output thread]
};
