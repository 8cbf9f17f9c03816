#pragma once
// The stand-in device layer's description of one device, as "feeder_devices.json" in the
// settings folder gives it, or the built-in default when that file does not exist.
//
// The file is one object {"devices": [...]}; each entry:
//   "name"           string, required, 1..255 bytes, unique (a repeated name is skipped)
//   "inputs"         integer 0..64 (2)          "outputs"        integer 0..64 (2)
//   "sample_rate"    number (48000)             "sample_rates"   numbers, must hold sample_rate
//   "buffer_size"    integer 16..8192 (256)     "buffer_sizes"   integers, must hold buffer_size
//   "input_latency"  integer frames (0)         "output_latency" integer frames (0)
//   "mode"           "loopback" | "pattern" | "silence" ("loopback")
//   "delay"          integer frames 0..262144 (buffer_size): loopback only, output to input
//   "start_failures" integer 0..1000 (0): so many starts of the device fail first, as a driver that
//                    refuses to start does
// The file is written by hand: every value is type- and range-checked, a bad entry is skipped
// with one log line, and a file that is not such an object yields no device at all.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class standin_mode_e { loopback, pattern, silence };

struct standin_device_desc_t {
  std::string name;
  int inputs = 2;
  int outputs = 2;
  double sample_rate = 48000.0;
  std::vector<double> sample_rates;  // ascending, no repeats, holds sample_rate
  int buffer_size = 256;
  std::vector<int> buffer_sizes;  // ascending, no repeats, holds buffer_size
  int input_latency = 0;
  int output_latency = 0;
  standin_mode_e mode = standin_mode_e::loopback;
  // Frames from an output sample to the same sample on the inputs. A buffer's inputs are made
  // before its outputs exist, so a delay below the buffer size takes effect as the buffer size,
  // and the device's output latency then reports the frames it adds.
  int delay = 256;
  int start_failures = 0;  // read once, when the layer first makes the device

  bool operator==(const standin_device_desc_t&) const = default;
};

inline constexpr int standin_channels_max = 64;
inline constexpr int standin_buffer_size_min = 16;
inline constexpr int standin_buffer_size_max = 8192;
inline constexpr int standin_frames_max = 1 << 20;  // bound of latencies
// Bound of the loopback delay: its line holds delay + buffer frames of every output.
inline constexpr int standin_delay_max = 1 << 18;
inline constexpr size_t standin_file_size_max = 1 << 20;

// "Loopback 2x2" (48000 Hz, 256 frames) and "Loopback 8x8" (44100 Hz, 512 frames).
std::vector<standin_device_desc_t> standin_devices_default();

// Parses the text of a devices file. False (one log line) when the text is not a devices object;
// `out` then is empty. Bad entries are skipped and logged; the others keep the file's order.
bool standin_devices_parse(std::string_view text, std::vector<standin_device_desc_t>& out);

enum class standin_load_e { missing, invalid, ok };

// Reads and parses the file at `path`. missing: no such file (out is empty); invalid: unreadable,
// too large or not a devices object (logged; out is empty).
standin_load_e standin_devices_load(const std::string& path, std::vector<standin_device_desc_t>& out);

// The change bits (ch_flags_e) between two descriptions of one device: 0x2 rate, 0x4 rates,
// 0x8 buffer size, 0x10 buffer sizes, 0x20 inputs, 0x40 outputs. Latencies, mode and delay
// carry no bit.
uint32_t standin_desc_change_mask(const standin_device_desc_t& was, const standin_device_desc_t& now);

const char* standin_mode_str(standin_mode_e mode);
