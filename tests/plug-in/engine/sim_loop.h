#pragma once
// What the simulated-time loop tests share: planar audio of their own and a FIFO configured as
// the processor configures one.

#include <mutex>
#include <vector>

#include "plug-in/engine/device_buffer2.h"

struct planar_t {
  std::vector<float> data;
  std::vector<float*> ptrs;
  planar_t(int ch, int frames) : data(static_cast<size_t>(ch * frames)), ptrs(static_cast<size_t>(ch)) {
    for (int c = 0; c < ch; ++c) ptrs[static_cast<size_t>(c)] = data.data() + static_cast<size_t>(c * frames);
  }
};

inline void configure(device_buffer2_t& fifo, device_buffer2_side_t source, device_buffer2_side_t sink) {
  std::unique_lock lock(fifo.m_lock);
  fifo.m_source_param = source;
  fifo.m_sink_param = sink;
  fifo.update_sns();
}
