#pragma once
// What the engine tests look at inside the FIFO and the resampler, and a log capture.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "plug-in/engine/device_buffer2.h"
#include "plug-in/engine/resampler.h"
#include "shared/lgr.h"

struct device_buffer2_probe_t {
  static uint32_t size(const device_buffer2_t& f) { return f.m_size; }
  static uint32_t mask(const device_buffer2_t& f) { return f.m_mask; }
  // Moves both counters so that the read counter is `base`, keeping the pre-fill: lets a test wrap
  // the counters around 2^32 without pushing four billion frames.
  static void rebase(device_buffer2_t& f, uint32_t base) {
    std::unique_lock lock(f.m_lock);
    f.m_read.store(base);
    f.m_write.store(base + uint32_t(f.prefill()));
  }
};

struct resampler_probe_t {
  static uint64_t ring_frames(const resampler_t& r) { return r.m_ring_frames; }
  static uint64_t fill(const resampler_t& r) { return r.m_fill; }
  static int channels(const resampler_t& r) { return r.m_channels; }
  static bool integer_ratio(const resampler_t& r) { return r.m_integer_ratio; }
  static bool priming(const resampler_t& r) { return r.m_priming; }
  static bool has_converter(const resampler_t& r) { return r.m_soxr != nullptr; }
};

// Sends the logger to a file of this process for the lifetime of the object.
class log_capture_t {
 public:
  log_capture_t()
      : m_path((std::filesystem::temp_directory_path() /
                ("tarnel_engine_" + std::to_string(getpid()) + ".log")).string()) {
    lgr_init({m_path, "", lgr_lod_debug, lgr_area_all, false});
  }
  ~log_capture_t() {
    lgr_init({"", "", lgr_lod_debug, lgr_area_all, false});
    std::filesystem::remove(m_path);
  }
  std::string text() {
    lgr_sync();
    std::ifstream in(m_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int count(const std::string& needle) {
    const std::string all = text();
    int n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
      ++n;
    return n;
  }

 private:
  std::string m_path;
};
