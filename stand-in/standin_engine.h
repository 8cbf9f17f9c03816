#pragma once
// The audio of one running stand-in device: the inputs of each buffer by the device's mode, and
// for a loopback device the line that brings its outputs back to its inputs.
//
// - loopback: output channel c comes back on input channel c exactly delay() frames later
//   (inputs above the output count stay silent); the line starts silent.
// - pattern: input channel c at device frame p is standin_pattern_value(p + 4096 * c), a ramp
//   that steps by 1/65536 per frame and wraps to 0 every 65536 frames.
// - silence: zero inputs.
// Lengths are frames per channel; channels are planar.

#include <cstdint>
#include <vector>

#include "stand-in/standin_device_desc.h"

inline float standin_pattern_value(uint64_t frame) { return static_cast<float>(frame & 0xFFFF) / 65536.0f; }

class standin_engine_t {
 public:
  // Sizes everything for the description's current buffer size and channel counts.
  explicit standin_engine_t(const standin_device_desc_t& desc);

  int frames() const { return m_frames; }
  int num_inputs() const { return static_cast<int>(m_in_ptrs.size()); }
  int num_outputs() const { return static_cast<int>(m_out_ptrs.size()); }
  // The larger of the description's delay and the buffer size.
  int delay() const { return m_delay; }
  // The device frame of the first sample of the buffer being made; 0 for the first buffer.
  uint64_t position() const { return m_position; }

  float** inputs() { return m_in_ptrs.empty() ? nullptr : m_in_ptrs.data(); }
  float** outputs() { return m_out_ptrs.empty() ? nullptr : m_out_ptrs.data(); }
  // A second set of output channels, for summing the outputs of several receivers.
  float** scratch() { return m_scratch_ptrs.empty() ? nullptr : m_scratch_ptrs.data(); }

  // [device thread] never allocate or block.
  // Makes the inputs of the next buffer and zeroes its outputs.
  void begin_buffer();
  // Hands the outputs to the loopback line and moves on by one buffer.
  void end_buffer();

 private:
  standin_mode_e m_mode;
  int m_frames;
  int m_delay;
  uint64_t m_position = 0;
  std::vector<float> m_in, m_out, m_scratch, m_line;  // the line: outputs x m_line_frames
  std::vector<float*> m_in_ptrs, m_out_ptrs, m_scratch_ptrs;
  uint64_t m_line_frames = 0;
};
