#pragma once
// A fake "Tarnel IO" kernel driver behind device_io_it, written from the driver interface's codes
// and block layouts (spelled out here, not taken from the client), and a recording sink.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "plug-in/devices/audio_devices.h"
#include "plug-in/win/device_io.win32.h"

// Items appended by one thread and awaited by another.
template <class T>
class recorded_t {
 public:
  void push(T item) {
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
    m_cv.notify_all();
  }
  std::vector<T> all() {
    std::lock_guard lock(m_mutex);
    return m_items;
  }
  size_t size() { return all().size(); }
  bool wait(size_t count) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_items.size() >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<T> m_items;
};

class fake_tarnel_io_driver_t {
 public:
  struct sent_block_t {
    uint64_t position = 0;
    uint32_t channels = 0;
    uint32_t frames = 0;
    std::vector<float> samples[2];  // the first `frames` samples of channels 0 and 1
  };

  bool present = true;
  bool refuse_output_event = false;
  float opening_output_rate = 96000.f;
  float opening_input_rate = 88200.f;

  // A device_io_it on this driver; the driver outlives the client that owns it.
  std::unique_ptr<device_io_it> device() { return std::make_unique<io_t>(this); }

  void set_request(uint64_t position, uint32_t channels, uint32_t frames, float rate) {
    std::lock_guard lock(m_mutex);
    std::memcpy(m_request + 0, &position, 8);
    std::memcpy(m_request + 8, &channels, 4);
    std::memcpy(m_request + 12, &frames, 4);
    std::memcpy(m_request + 16, &rate, 4);
  }
  // Channel c's sample k is sample(c, k) for k < min(frames, 16384).
  void set_input(uint64_t position, uint32_t channels, uint32_t frames, float rate,
                 const std::function<float(uint32_t, uint32_t)>& sample) {
    std::lock_guard lock(m_mutex);
    std::fill(m_input.begin(), m_input.end(), uint8_t(0xA5));  // bytes the client must not read as samples
    for (uint32_t c = 0; c < std::min(channels, 2u); ++c) {  // the block has room for two
      for (uint32_t k = 0; k < std::min(frames, 16384u); ++k) {
        const float v = sample(c, k);
        std::memcpy(&m_input[0x20000 + c * 0x10000 + k * 4], &v, 4);
      }
    }
    std::memcpy(&m_input[0x40004], &channels, 4);
    std::memcpy(&m_input[0x40010], &position, 8);
    std::memcpy(&m_input[0x4001C], &frames, 4);
    std::memcpy(&m_input[0x40020], &rate, 4);
  }

  void signal_output() { ::SetEvent(m_output_event); }
  void signal_input() { ::SetEvent(m_input_event); }
  // Sets the event and returns once a transfer thread has taken it twice: the first wake-up has then
  // been fully served.
  void settle(bool output) {
    for (int round = 0; round < 2; ++round) {
      HANDLE event = output ? m_output_event : m_input_event;
      ::SetEvent(event);
      for (;;) {
        ::Sleep(1);
        if (::WaitForSingleObject(event, 0) == WAIT_TIMEOUT) break;  // the thread took it
        ::SetEvent(event);                                            // this poll took it: again
      }
    }
  }

  int ioctls() const { return m_ioctls.load(); }
  bool events_registered() const { return m_output_event != nullptr && m_input_event != nullptr; }
  recorded_t<sent_block_t> sent;  // the output blocks, in the order they came

 private:
  struct io_t final : device_io_it {
    explicit io_t(fake_tarnel_io_driver_t* d) : driver(d) {}
    bool open(const GUID& cls) override {
      const GUID expected = {0x18EBD930, 0x83EE, 0x11EC, {0xA8, 0xA3, 0x02, 0x42, 0xAC, 0x12, 0x00, 0x02}};
      return driver->present && std::memcmp(&cls, &expected, sizeof(GUID)) == 0;
    }
    bool ioctl(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) override {
      return driver->ioctl(code, in, in_size, out, out_size);
    }
    fake_tarnel_io_driver_t* driver;
  };

  static HANDLE event_of(const void* in, uint32_t in_size) {
    uint64_t value = 0;
    if (in_size != 8) return nullptr;
    std::memcpy(&value, in, 8);
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  }

  bool ioctl(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) {
    ++m_ioctls;
    std::lock_guard lock(m_mutex);
    switch (code) {
      case 0x80002087:
        if (refuse_output_event) return false;
        m_output_event = event_of(in, in_size);
        return m_output_event != nullptr;
      case 0x8000208B:
        m_input_event = event_of(in, in_size);
        return m_input_event != nullptr;
      case 0x8000208E:
        if (out_size != 24) return false;
        std::memcpy(out, m_request, 24);
        return true;
      case 0x80002092:
        if (out_size != 0x40030) return false;
        std::memcpy(out, m_input.data(), 0x40030);
        return true;
      case 0x80002097: {
        if (in_size != 0x20010) return false;
        const auto* b = static_cast<const uint8_t*>(in);
        sent_block_t s;
        std::memcpy(&s.position, b + 0x20000, 8);
        std::memcpy(&s.channels, b + 0x20008, 4);
        std::memcpy(&s.frames, b + 0x2000C, 4);
        for (uint32_t c = 0; c < 2; ++c) {
          const auto* f = reinterpret_cast<const float*>(b + c * 0x10000);
          s.samples[c].assign(f, f + std::min(s.frames, 16384u));
        }
        sent.push(std::move(s));
        return true;
      }
      case 0x8000209A: return answer(out, out_size, opening_output_rate);
      case 0x8000209E: return answer(out, out_size, opening_input_rate);
      case 0x800020A2: return answer(out, out_size, uint64_t(0x1122334455667788));
      case 0x800020A6: return answer(out, out_size, uint64_t(7));
      default: return false;
    }
  }

  template <class T>
  static bool answer(void* out, uint32_t out_size, T value) {
    if (out_size != sizeof(T)) return false;
    std::memcpy(out, &value, sizeof(T));
    return true;
  }

  std::mutex m_mutex;
  std::atomic<int> m_ioctls{0};
  HANDLE m_output_event = nullptr;
  HANDLE m_input_event = nullptr;
  uint8_t m_request[24] = {};
  std::vector<uint8_t> m_input = std::vector<uint8_t>(0x40030);
};

// Records every block it is given; fills outputs with fill(c, k) (none: leaves them as they are).
class recording_sink_t final : public audio_callback_it {
 public:
  struct call_t {
    bool has_inputs = false, has_outputs = false, has_device = false;
    int num_inputs = 0, num_outputs = 0, frames = 0;
    std::vector<float> inputs[2];
  };
  std::function<float(uint32_t, uint32_t)> fill;

  void process_block(audio_callback_cx_t* cx) override {
    call_t call{cx->inputs != nullptr, cx->outputs != nullptr, cx->device != nullptr,
                cx->num_inputs, cx->num_outputs, cx->frames, {}};
    for (int c = 0; cx->inputs && c < std::min(cx->num_inputs, 2); ++c) call.inputs[c].assign(cx->inputs[c], cx->inputs[c] + cx->frames);
    for (int c = 0; fill && cx->outputs && c < cx->num_outputs; ++c) {
      for (int k = 0; k < cx->frames; ++k) cx->outputs[c][k] = fill(uint32_t(c), uint32_t(k));
    }
    calls.push(std::move(call));
  }
  recorded_t<call_t> calls;
};
