#pragma once
// What a test shares with tarnel_test_asio.dll, a test ASIO driver: its class ids, the layout of
// the counters it publishes in the file mapping "Local\tarnel_test_asio.<name>.stats" and the
// name of the semaphore of its stepped clock, "Local\tarnel_test_asio.<name>.step".
//
// The driver of a class id reads its device at init from the JSON string value "config" under
// HKLM\software\asio\<name>, the key whose "CLSID" names the class id. The JSON is a stand-in
// device description (stand-in/standin_device_desc.h) with these fields besides:
//   "types"         sample type per channel, inputs then outputs (default Float32LSB for all); one
//                   number gives every channel that type
//   "buffer_info"   [min, max, preferred, granularity] of getBufferSize (default: the listed
//                   sizes' first and last, buffer_size, and 0 when the list is that one size,
//                   else -1)
//   "fail"          names of the calls that fail: "init", "getChannels", "createBuffers",
//                   "start", "stop"
//   "stop_after"    the switches stop after so many buffers (0: never)
//   "message_after" after so many buffers the driver sends "message": "reset", "resync",
//                   "buffer_size_change" (with "new_preferred", the new preferred size) or
//                   "rate_change" (sampleRateDidChange, with "new_rate" when given)
//   "clock"         "free" (a timer at frames / rate) or "stepped" (one switch per release of the
//                   step semaphore)
// Loopback outputs come back on the input of the same number, bytes unchanged, after "delay"
// frames, or a buffer's when the buffers are larger; the output latency then takes in the frames
// that adds.
#include <windows.h>

#include <cstdint>
#include <string>

inline constexpr int test_asio_class_count = 8;

// Class id k (0..7): {7a3e0c10-5b2d-4c1e-9f00-00000000000<k+1>}.
inline CLSID test_asio_clsid(int k) {
  return CLSID{0x7a3e0c10, 0x5b2d, 0x4c1e, {0x9f, 0x00, 0, 0, 0, 0, 0, uint8_t(k + 1)}};
}
inline std::wstring test_asio_clsid_text(int k) {
  return L"{7A3E0C10-5B2D-4C1E-9F00-00000000000" + std::to_wstring(k + 1) + L"}";
}

inline constexpr int test_asio_durations = 4096;

struct test_asio_stats_t {
  volatile LONG instances;
  volatile LONG inits;
  volatile LONG create_buffers;
  volatile LONG dispose_buffers;
  volatile LONG starts;
  volatile LONG stops;
  volatile LONG sequence;      // counts the calls below, to tell their order
  volatile LONG stop_seq;      // sequence number of the last stop
  volatile LONG dispose_seq;   // sequence number of the last disposeBuffers
  volatile LONG last_frames;   // frames of the last createBuffers
  volatile LONG switches;      // buffer switches made since the last start
  volatile LONG time_info;     // 1 when the host answered kAsioSupportsTimeInfo with 1
  volatile LONG switches_after_stop;  // must stay 0
  volatile LONG reserved;
  volatile LONGLONG last_system_time_ns;  // of the last switch's time info
  float first_input;           // input channel 0, first and last sample of the last switch,
  float last_input;            // as float (Float32LSB channels only)
  volatile LONGLONG durations; // how many switch durations were written below
  LONGLONG inside_ns[test_asio_durations];  // time inside the host's switch, ring
};

inline std::wstring test_asio_stats_name(const std::wstring& name) { return L"Local\\tarnel_test_asio." + name + L".stats"; }
inline std::wstring test_asio_step_name(const std::wstring& name) { return L"Local\\tarnel_test_asio." + name + L".step"; }
