/*
 * Makes a device's audio one buffer at a time. begin_buffer fills the inputs from the current
 * position, the outputs are written between the two calls, and end_buffer stores them for loopback
 * and advances the position. Both calls work from the same position, so they must alternate in
 * that order.
 */
#include "stand-in/standin_engine.h"

#include <algorithm>

// The delay is at least one buffer, because a buffer's outputs exist only after its inputs were
// made.
standin_engine_t::standin_engine_t(const standin_device_desc_t& desc)
    : m_mode(desc.mode), m_frames(desc.buffer_size), m_delay(std::max(desc.delay, desc.buffer_size)) {
  const size_t f = static_cast<size_t>(m_frames);
  m_in.assign(f * static_cast<size_t>(desc.inputs), 0.0f);
  m_out.assign(f * static_cast<size_t>(desc.outputs), 0.0f);
  m_scratch.assign(m_out.size(), 0.0f);
  // These pointers stay valid only while the sample vectors are not resized.
  for (int c = 0; c < desc.inputs; ++c) m_in_ptrs.push_back(m_in.data() + f * c);
  for (int c = 0; c < desc.outputs; ++c) {
    m_out_ptrs.push_back(m_out.data() + f * c);
    m_scratch_ptrs.push_back(m_scratch.data() + f * c);
  }
  if (m_mode == standin_mode_e::loopback) {
    // Holds what is written (up to delay + frames ahead) apart from what is still to be read.
    m_line_frames = static_cast<uint64_t>(m_delay) + f;
    m_line.assign(m_line_frames * static_cast<size_t>(desc.outputs), 0.0f);
  }
}

void standin_engine_t::begin_buffer() {
  const size_t f = static_cast<size_t>(m_frames);
  std::fill(m_out.begin(), m_out.end(), 0.0f);
  switch (m_mode) {
    case standin_mode_e::silence:
      std::fill(m_in.begin(), m_in.end(), 0.0f);
      break;
    case standin_mode_e::pattern:
      for (size_t c = 0; c < m_in_ptrs.size(); ++c)
        for (size_t i = 0; i < f; ++i) m_in_ptrs[c][i] = standin_pattern_value(m_position + i + 4096 * c);
      break;
    case standin_mode_e::loopback: {
      const size_t looped = std::min(m_in_ptrs.size(), m_out_ptrs.size());
      for (size_t c = 0; c < m_in_ptrs.size(); ++c) {
        if (c >= looped) {
          std::fill(m_in_ptrs[c], m_in_ptrs[c] + f, 0.0f);
          continue;
        }
        const float* line = m_line.data() + m_line_frames * c;
        for (size_t i = 0; i < f; ++i) m_in_ptrs[c][i] = line[(m_position + i) % m_line_frames];
      }
      break;
    }
  }
}

void standin_engine_t::end_buffer() {
  if (m_mode == standin_mode_e::loopback) {
    const size_t f = static_cast<size_t>(m_frames);
    // With a delay of 256 and buffers of 128 the line has 384 frames per channel: the first buffer
    // goes to slots 256 to 383, and the third, at position 256, reads them.
    const uint64_t at = m_position + static_cast<uint64_t>(m_delay);
    for (size_t c = 0; c < m_out_ptrs.size(); ++c) {
      float* line = m_line.data() + m_line_frames * c;
      for (size_t i = 0; i < f; ++i) line[(at + i) % m_line_frames] = m_out_ptrs[c][i];
    }
  }
  m_position += static_cast<uint64_t>(m_frames);
}
