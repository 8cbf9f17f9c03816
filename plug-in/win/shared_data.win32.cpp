/*
 * Moves audio between a kernel driver and two registered sinks, one thread per direction. Opening
 * the driver hands it two events; each thread sleeps on its own event and runs one transfer per
 * wake-up. An output transfer reads the driver's request, lets the sink fill the buffers and sends
 * a block back, while an input transfer reads a block and passes it to the other sink. The threads
 * share the ready flag, the device and the mutex over the sink pointers, but each has its own
 * block, sample buffers, rate and stream position.
 */
#include "plug-in/win/shared_data.win32.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <type_traits>

#include "shared/lgr.h"

namespace {

// {18EBD930-83EE-11EC-A8A3-0242AC120002}
constexpr GUID tarnel_io_interface = {0x18EBD930, 0x83EE, 0x11EC, {0xA8, 0xA3, 0x02, 0x42, 0xAC, 0x12, 0x00, 0x02}};

// CTL_CODE places the device type from bit 16, the access from bit 14, the function from bit 2 and
// the method in the lowest two bits. Function 0x821 with METHOD_NEITHER (3) gives 0x80000000 +
// 0x2084 + 3 = 0x80002087.
constexpr uint32_t code(uint32_t function, uint32_t method) {
  return CTL_CODE(0x8000, function, method, FILE_ANY_ACCESS);
}
constexpr uint32_t ioctl_register_output_event = code(0x821, METHOD_NEITHER);
constexpr uint32_t ioctl_register_input_event = code(0x822, METHOD_NEITHER);
constexpr uint32_t ioctl_output_request = code(0x823, METHOD_OUT_DIRECT);
constexpr uint32_t ioctl_input_block = code(0x824, METHOD_OUT_DIRECT);
constexpr uint32_t ioctl_output_block = code(0x825, METHOD_NEITHER);
constexpr uint32_t ioctl_output_rate = code(0x826, METHOD_OUT_DIRECT);
constexpr uint32_t ioctl_input_rate = code(0x827, METHOD_OUT_DIRECT);
constexpr uint32_t ioctl_driver_value_a = code(0x828, METHOD_OUT_DIRECT);
constexpr uint32_t ioctl_driver_value_b = code(0x829, METHOD_OUT_DIRECT);
static_assert(ioctl_register_output_event == 0x80002087 && ioctl_register_input_event == 0x8000208B &&
              ioctl_output_request == 0x8000208E && ioctl_input_block == 0x80002092 &&
              ioctl_output_block == 0x80002097 && ioctl_output_rate == 0x8000209A && ioctl_input_rate == 0x8000209E &&
              ioctl_driver_value_a == 0x800020A2 && ioctl_driver_value_b == 0x800020A6);

// What the driver wants next (little-endian, as this machine).
struct output_request_t {
  uint64_t position;
  uint32_t channels;
  uint32_t frames;
  float rate;
  uint8_t unused[4];
};
// The driver fills this struct byte for byte, so its size and field offsets are part of the
// protocol; the unused tail makes up the 24 bytes.
static_assert(sizeof(output_request_t) == 24 && offsetof(output_request_t, rate) == 16);

// Offsets inside the two blocks. Channel c's samples start at c * channel_stride (output block)
// or in_samples + c * channel_stride (input block); each has room for 16384 frames.
constexpr uint32_t channel_stride = 0x10000;
constexpr uint32_t in_samples = 0x20000;
constexpr uint32_t in_channels = 0x40004;
constexpr uint32_t in_position = 0x40010;
constexpr uint32_t in_frames = 0x4001C;
constexpr uint32_t in_rate = 0x40020;
constexpr uint32_t out_position = 0x20000;
constexpr uint32_t out_channels = 0x20008;
constexpr uint32_t out_frames = 0x2000C;
// A full transfer of 4096 floats takes 0x4000 bytes of a channel's 0x10000. Two channels end at
// 0x20000 in the output block, exactly where its position field starts.
static_assert(vl_tarnel_io_client_t::buffer_frames * sizeof(float) <= channel_stride);

template <class T>
T load(const uint8_t* block, uint32_t at) {
  T value;
  std::memcpy(&value, block + at, sizeof(T));
  return value;
}

template <class T>
void store(uint8_t* block, uint32_t at, T value) {
  std::memcpy(block + at, &value, sizeof(T));
}

// A driver rate replaces the current one only when it is a real rate.
void take_rate(std::atomic<float>& current, float rate) {
  // NaN and infinity fail isfinite. Load and store may be separate steps because each rate has a
  // single writer: the opening code before the threads start, then that direction's transfer
  // thread.
  if (std::isfinite(rate) && rate > 0.f && rate != current.load(std::memory_order_relaxed)) {
    current.store(rate, std::memory_order_relaxed);
  }
}

// Both channel counts are the block's; the virtual device's blocks carry no device.
void call_sink(audio_callback_it* callback, float** inputs, float** outputs, uint32_t channels, uint32_t frames) {
  audio_callback_cx_t cx;
  cx.inputs = inputs;
  cx.outputs = outputs;
  cx.num_inputs = static_cast<int>(channels);
  cx.num_outputs = static_cast<int>(channels);
  cx.frames = static_cast<int>(frames);
  callback->process_block(&cx);
}

}  // namespace

vl_tarnel_io_client_t::vl_tarnel_io_client_t() : vl_tarnel_io_client_t(device_io_create()) {}

// The header spells the thread entries and handles without the Windows types; this stops the build
// if the spellings ever differ from what CreateThread and the event calls take.
static_assert(std::is_same_v<DWORD, unsigned long> && std::is_same_v<HANDLE, void*>);

vl_tarnel_io_client_t::vl_tarnel_io_client_t(std::unique_ptr<device_io_it> io) : m_io(std::move(io)) {
  // A throw while opening is logged and construction still completes, so the destructor runs later
  // and releases whatever had been made.
  try {
    open_driver();
  } catch (const std::exception& e) {
    lgr_err(lgr_area_audio | lgr_area_exception, "vl_tarnel_io_client_t::vl_tarnel_io_client_t - %s", e.what());
  } catch (...) {
    lgr_err(lgr_area_audio | lgr_area_exception, "vl_tarnel_io_client_t::vl_tarnel_io_client_t - unknown exception");
  }
}

void vl_tarnel_io_client_t::open_driver() {
  if (!m_io || !m_io->open(tarnel_io_interface)) return;
  m_input_block.reset(new uint8_t[input_block_size]());
  m_output_block.reset(new uint8_t[output_block_size]());
  // Auto-reset and initially unsignalled: one signal lets one wait through, and a signal that
  // arrives during a transfer is kept for the next wait.
  m_output_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_input_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_output_event || !m_input_event) return;

  // The handle travels as 8 bytes whatever the pointer size of this process.
  const uint64_t output_event = reinterpret_cast<uintptr_t>(m_output_event);
  if (!m_io->ioctl(ioctl_register_output_event, &output_event, sizeof(output_event), nullptr, 0)) return;
  const uint64_t input_event = reinterpret_cast<uintptr_t>(m_input_event);
  m_io->ioctl(ioctl_register_input_event, &input_event, sizeof(input_event), nullptr, 0);
  float rate = 0.f;
  if (m_io->ioctl(ioctl_output_rate, nullptr, 0, &rate, sizeof(rate))) take_rate(m_output_rate, rate);
  if (m_io->ioctl(ioctl_input_rate, nullptr, 0, &rate, sizeof(rate))) take_rate(m_input_rate, rate);
  m_io->ioctl(ioctl_driver_value_a, nullptr, 0, &m_driver_value_a, sizeof(m_driver_value_a));
  m_io->ioctl(ioctl_driver_value_b, nullptr, 0, &m_driver_value_b, sizeof(m_driver_value_b));

  m_ready.store(true, std::memory_order_release);
  // The threads start last because they use the device, the blocks and the events set up above.
  m_output_thread = ::CreateThread(nullptr, 0, output_thread_proc, this, 0, nullptr);
  m_input_thread = ::CreateThread(nullptr, 0, input_thread_proc, this, 0, nullptr);
}

vl_tarnel_io_client_t::~vl_tarnel_io_client_t() {
  // Ready must be cleared before the events are set. A thread woken while it is still true would
  // run a transfer, use up the auto-reset signal and sleep again, and the endless wait in
  // end_thread would never return.
  m_ready.store(false, std::memory_order_release);
  end_thread(m_output_thread, m_output_event);
  end_thread(m_input_thread, m_input_event);
  // The device closes with m_io, after both threads.
}

void vl_tarnel_io_client_t::end_thread(void*& thread, void*& event) {
  // Either handle may be null after an opening that stopped halfway. The event is closed only
  // after the join, since the thread waits on it until then.
  if (event) ::SetEvent(event);
  if (thread) {
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    thread = nullptr;
  }
  if (event) {
    ::CloseHandle(event);
    event = nullptr;
  }
}

void vl_tarnel_io_client_t::set_audio_callbacks(audio_callback_it* ext_input, audio_callback_it* ext_output) {
  std::lock_guard lock(m_mutex);
  m_ext_input = ext_input;
  m_ext_output = ext_output;
}

void vl_tarnel_io_client_t::reset_positions() {
  // At 0 the next output transfer lifts the position to the end of the driver's request, and the
  // next input transfer takes its block's position as it is, with no gap to fill.
  m_output_position.exchange(0);
  m_input_position.exchange(0);
}

bool vl_tarnel_io_client_t::get_format(vl_tarnel_io_format_t* format) const {
  if (!is_ready() || !format) return false;
  format->input_channels = channels;
  format->output_channels = channels;
  format->output_rate = m_output_rate.load(std::memory_order_relaxed);
  format->input_rate = m_input_rate.load(std::memory_order_relaxed);
  format->buffer_frames = buffer_frames;
  return true;
}

audio_callback_it* vl_tarnel_io_client_t::sink(bool ext_input) {
  // The lock ends with this call, so the mutex is not held while the sink processes audio and a
  // sink may register other sinks from inside its callback.
  std::lock_guard lock(m_mutex);
  return ext_input ? m_ext_input : m_ext_output;
}

unsigned long __stdcall vl_tarnel_io_client_t::output_thread_proc(void* self) {
  auto* client = static_cast<vl_tarnel_io_client_t*>(self);
  client->serve(client->m_output_event, true);
  return 0;
}

unsigned long __stdcall vl_tarnel_io_client_t::input_thread_proc(void* self) {
  auto* client = static_cast<vl_tarnel_io_client_t*>(self);
  client->serve(client->m_input_event, false);
  return 0;
}

void vl_tarnel_io_client_t::serve(void* event, bool output) {
  bool reported = false;  // a sink that keeps throwing is logged once, not on every block
  for (;;) {
    ::WaitForSingleObject(event, INFINITE);
    if (!is_ready()) return;
    try {
      output ? output_transfer() : input_transfer();
    } catch (const std::exception& e) {
      if (!reported) lgr_err(lgr_area_audio | lgr_area_exception, "vl_tarnel_io_client_t transfer - %s", e.what());
      reported = true;
    } catch (...) {
      if (!reported) lgr_err(lgr_area_audio | lgr_area_exception, "vl_tarnel_io_client_t transfer - unknown exception");
      reported = true;
    }
  }
}

void vl_tarnel_io_client_t::output_transfer() {
  // Without a sink the transfer ends before the driver's request is read, and nothing is sent.
  audio_callback_it* callback = sink(false);
  if (!callback) return;
  output_request_t request{};
  if (!m_io->ioctl(ioctl_output_request, nullptr, 0, &request, sizeof(request))) return;
  // The driver's counts are cut to the size of the local buffers, so the loops and copies below
  // stay inside them.
  const uint32_t frames = std::min(request.frames, buffer_frames);
  const uint32_t count = std::min(request.channels, channels);
  take_rate(m_output_rate, request.rate);

  // The block goes out no earlier than right after the frames the driver asked for. Positions
  // wrap like the driver's 64-bit counters.
  const auto end = static_cast<int64_t>(request.position + frames);
  // Raises the position to the request's end but never lowers it; the exchange loop copes with a
  // concurrent reset. A request for 512 frames at 48000 lifts 48000 to 48512, the block is stamped
  // 48512 and the position moves on to 49024. The next request, at 48512, also ends at 49024, so
  // nothing needs raising.
  int64_t position = m_output_position.load();
  while (position < end && !m_output_position.compare_exchange_weak(position, end)) {
  }

  call_sink(callback, nullptr, m_out_ptrs, count, frames);

  uint8_t* block = m_output_block.get();
  store<uint64_t>(block, out_position, static_cast<uint64_t>(m_output_position.load()));
  store<uint32_t>(block, out_channels, count);
  store<uint32_t>(block, out_frames, frames);
  for (uint32_t c = 0; c < count; ++c) std::memcpy(block + c * channel_stride, m_out_buffers[c], frames * sizeof(float));
  m_io->ioctl(ioctl_output_block, block, output_block_size, nullptr, 0);

  // Clears what was just sent, so a sink that leaves its buffers untouched next time yields
  // silence and not a repeat of this block.
  for (uint32_t c = 0; c < count; ++c) std::fill_n(m_out_buffers[c], frames, 0.f);
  m_output_position.fetch_add(frames);
}

void vl_tarnel_io_client_t::input_transfer() {
  audio_callback_it* callback = sink(true);
  if (!callback) return;
  const uint8_t* block = m_input_block.get();
  if (!m_io->ioctl(ioctl_input_block, nullptr, 0, m_input_block.get(), input_block_size)) return;
  int64_t position = static_cast<int64_t>(load<uint64_t>(block, in_position));
  const uint32_t block_frames = load<uint32_t>(block, in_frames);
  const uint32_t count = std::min(load<uint32_t>(block, in_channels), channels);

  // Frames the driver produced since the last block and this client never saw are silence in
  // front of the block's own frames.
  uint64_t missed = 0;
  const int64_t expected = m_input_position.load();
  // An expected position of 0 means no block has been counted since the start or a reset, so there
  // is no gap to measure. A block behind the expected position is taken where it stands. With
  // 47744 expected and a block at 48000, 256 frames were missed and delivery starts at 47744.
  if (expected != 0 && position > expected) {
    missed = static_cast<uint64_t>(position) - static_cast<uint64_t>(expected);
    position = expected;
  }
  const uint32_t zeros = static_cast<uint32_t>(std::min<uint64_t>(missed, buffer_frames));
  // Silence takes its room first and the block gets the rest: 4000 missed frames and a block of
  // 512 give 4096 frames, only 96 of them from the block. The sum is 64-bit because the driver's
  // frame count could overflow 32 bits. The result is never below zeros, so the subtraction in the
  // copy cannot wrap.
  const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(zeros) + block_frames, buffer_frames));
  take_rate(m_input_rate, load<float>(block, in_rate));

  for (uint32_t c = 0; c < count; ++c) {
    std::fill_n(m_in_buffers[c], zeros, 0.f);
    std::memcpy(m_in_buffers[c] + zeros, block + in_samples + c * channel_stride, (frames - zeros) * sizeof(float));
  }

  call_sink(callback, m_in_ptrs, nullptr, count, frames);

  // Counts the silence as delivered too: 47744 plus 256 silent and 512 real frames gives 48512,
  // the end of the block that began at 48000. Block frames that were cut off lie beyond this value
  // and show up as missed next time.
  m_input_position.store(static_cast<int64_t>(static_cast<uint64_t>(position) + frames));
}
