#include "plug-in/engine/resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "shared/lgr.h"

namespace {

// Points table[c] at storage + c x stride, growing the storage when it holds less.
void rs_layout(std::vector<float>& storage, float** table, int channels, uint64_t& stride, uint64_t frames) {
  if (frames > stride || storage.size() < uint64_t(channels) * stride) {
    stride = std::max(frames, stride);
    storage.resize(uint64_t(channels) * stride);
  }
  for (int c = 0; c < resampler_t::max_channels; ++c)
    table[c] = c < channels ? storage.data() + uint64_t(c) * stride : nullptr;
}

// A frame count computed in floating point; rates far outside audio make it unusable.
uint64_t rs_frames(double frames) {
  if (!(frames < 1e12))
    throw std::length_error("frame count out of range");
  return frames >= 1.0 ? uint64_t(frames) : 1;
}

std::atomic<bool> g_library_available{true};

}  // namespace

void resampler_t::set_library_available(bool available) {
  g_library_available.store(available, std::memory_order_release);
}

bool resampler_t::library_available() { return g_library_available.load(std::memory_order_acquire); }

resampler_t::resampler_t(resampler_dir_e dir) : m_dir(dir) {}

resampler_t::~resampler_t() { release_converter(); }

void resampler_t::release_converter() {
  if (m_soxr)
    soxr_delete(m_soxr);
  m_soxr = nullptr;
}

bool resampler_t::prepare(double input_rate, double output_rate, int channels, int max_frames) {
  if (!(input_rate > 8000) || !(output_rate > 8000))
    return false;
  const float ratio = static_cast<float>(output_rate / input_rate);
  if (ratio == 1.0f)
    return false;
  channels = std::clamp(channels, 0, max_channels);
  if (input_rate == m_input_rate && output_rate == m_output_rate && channels == m_channels &&
      max_frames == m_max_frames)
    return true;

  m_input_rate = input_rate;
  m_output_rate = output_rate;
  m_channels = channels;
  m_max_frames = max_frames;
  lgr_dbg(lgr_area_audio,
          "resampler_t::is_valid - create resampler:\n\t input sr = %f \n\t output sr = %f \n\t channes "
          "number = %d \n\t samples number = %d\n",
          input_rate, output_rate, channels, max_frames);

  release_converter();
  m_error = nullptr;
  // Nothing to convert without channels (soxr would accept them and then divide its work by zero).
  // Rates come from devices and so from other processes: soxr_create never returns for absurd ones
  // (an input of 1e300 Hz), so such a path stays silent instead of hanging the audio thread.
  if (library_available() && channels > 0 && input_rate <= max_rate && output_rate <= max_rate) {
    const soxr_io_spec_t io_spec = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    m_soxr = soxr_create(input_rate, output_rate, unsigned(channels), &m_error, &io_spec, nullptr, nullptr);
  }
  if (m_error)
    release_converter();

  m_read = m_write = m_fill = 0;
  m_planned_frames = m_planned_blocks = m_planned_host_frames = 0;
  m_priming = true;
  m_overflow_logged = false;
  // Five converted blocks. A converted block is ratio x max_frames device frames on the way out,
  // but one whole host block on the way in: below a ratio of 1 the product alone would leave the
  // input ring little more than one block and soxr's uneven output would overrun it.
  float ring = std::ceil(ratio * float(max_frames) * 5.0f);
  if (m_dir == resampler_dir_e::device_to_host)
    ring = std::max(ring, 5.0f * float(max_frames));
  const auto in_whole = static_cast<int64_t>(std::min(input_rate, 1e15));
  const auto out_whole = static_cast<int64_t>(std::min(output_rate, 1e15));
  m_integer_ratio = out_whole >= in_whole ? out_whole % in_whole == 0 : in_whole % out_whole == 0;

  try {
    m_ring_frames = rs_frames(ring);
    uint64_t ring_stride = 0;
    m_ring_storage.clear();
    rs_layout(m_ring_storage, m_ring_ptrs, channels, ring_stride, m_ring_frames);
    // Size the work buffers for the largest block this setting plans, so that steady blocks never grow them.
    const double device_per_host = m_dir == resampler_dir_e::device_to_host ? input_rate / output_rate
                                                                            : output_rate / input_rate;
    const uint64_t device_frames = rs_frames(std::ceil(device_per_host * std::max(max_frames, 0))) + 1;
    const uint64_t push_frames =
        m_dir == resampler_dir_e::device_to_host ? device_frames : uint64_t(std::max(max_frames, 0));
    const uint64_t capacity = rs_frames(double(push_frames) * output_rate / input_rate) + 1;
    rs_layout(m_conv_storage, m_conv_ptrs, channels, m_conv_stride, capacity);
    rs_layout(m_temp_storage, m_temp_ptrs, channels, m_temp_stride, device_frames);
  } catch (const std::exception& e) {
    lgr_err(lgr_area_audio, "resampler_t::prepare, cannot allocate the buffers: %s", e.what());
    release_converter();
    m_ring_frames = 0;
  }
  return true;
}

void resampler_t::push(const float* const* in, int frames, bool) {
  if (!m_soxr || frames <= 0 || m_ring_frames == 0)
    return;
  uint64_t capacity = uint64_t(double(frames) * m_output_rate / m_input_rate);
  if (!m_integer_ratio)
    capacity += 1;
  if (capacity > m_conv_stride) {
    try {
      rs_layout(m_conv_storage, m_conv_ptrs, m_channels, m_conv_stride, capacity);
    } catch (const std::exception&) {
      return;
    }
  }
  size_t used = 0;
  size_t produced = 0;
  soxr_process(m_soxr, in, size_t(frames), &used, m_conv_ptrs, capacity, &produced);
  if (produced == 0)
    return;

  // One call may produce more than the ring holds: keep its newest frames. Otherwise make room by
  // dropping the oldest unread frames.
  uint64_t skip = 0;
  uint64_t count = produced;
  if (count > m_ring_frames) {
    skip = count - m_ring_frames;
    count = m_ring_frames;
  }
  if (m_fill + count > m_ring_frames) {
    const uint64_t drop = m_fill + count - m_ring_frames;
    if (!m_overflow_logged) {
      lgr_msg(lgr_area_audio, "resampler_t::push, ring overflow: %llu frames dropped, ring frames: %llu",
              static_cast<unsigned long long>(drop + skip), static_cast<unsigned long long>(m_ring_frames));
      m_overflow_logged = true;
    }
    m_read = (m_read + drop) % m_ring_frames;
    m_fill -= drop;
  }
  const uint64_t first = std::min(count, m_ring_frames - m_write);
  for (int c = 0; c < m_channels; ++c) {
    const float* src = m_conv_ptrs[c] + skip;
    std::memcpy(m_ring_ptrs[c] + m_write, src, first * sizeof(float));
    std::memcpy(m_ring_ptrs[c], src + first, (count - first) * sizeof(float));
  }
  m_write = (m_write + count) % m_ring_frames;
  m_fill += count;
}

int resampler_t::pull(float* const* out, int frames) {
  frames = std::max(frames, 0);
  if (m_priming) {
    if (m_fill >= uint64_t(frames))
      m_priming = false;
    for (int c = 0; c < m_channels; ++c)
      std::memset(out[c], 0, size_t(frames) * sizeof(float));
    return 0;
  }
  const uint64_t n = std::min(m_fill, uint64_t(frames));
  if (n > 0) {
    const uint64_t first = std::min(n, m_ring_frames - m_read);
    for (int c = 0; c < m_channels; ++c) {
      std::memcpy(out[c], m_ring_ptrs[c] + m_read, first * sizeof(float));
      std::memcpy(out[c] + first, m_ring_ptrs[c], (n - first) * sizeof(float));
    }
    m_read = (m_read + n) % m_ring_frames;
    m_fill -= n;
  }
  for (int c = 0; c < m_channels; ++c)
    std::memset(out[c] + n, 0, size_t(uint64_t(frames) - n) * sizeof(float));
  return static_cast<int>(n);
}

float** resampler_t::get_temp_buffer(int frames) {
  const auto wanted = uint64_t(std::max(frames, 0));
  if (wanted > m_temp_stride) {
    try {
      rs_layout(m_temp_storage, m_temp_ptrs, m_channels, m_temp_stride, wanted);
    } catch (const std::exception&) {
      // The caller writes `frames` frames: without the memory there is no buffer to hand out.
      return nullptr;
    }
  }
  return m_temp_ptrs;
}

int resampler_t::plan_device_frames(int host_frames) {
  const double device_rate = m_dir == resampler_dir_e::device_to_host ? m_input_rate : m_output_rate;
  const double host_rate = m_dir == resampler_dir_e::device_to_host ? m_output_rate : m_input_rate;
  if (!(device_rate > 0) || !(host_rate > 0) || host_frames <= 0)
    return std::max(host_frames, 0);
  const double r = device_rate / host_rate;
  m_planned_blocks += 1;
  const double x = r * host_frames;
  auto n = static_cast<int64_t>(std::ceil(x));
  if (std::floor(double(n) / r) > host_frames && std::floor(double(n - 1) / r) == host_frames)
    n -= 1;
  // The exact share of every host frame planned so far: hosts split their blocks, and a share
  // taken as this block's length times the blocks planned drifts with every change of length.
  m_planned_host_frames += uint64_t(host_frames);
  const auto ideal = static_cast<uint64_t>(std::floor(r * double(m_planned_host_frames)));
  if (static_cast<int64_t>(m_planned_frames + uint64_t(n) - ideal) > 0)
    n -= 1;
  m_planned_frames += uint64_t(n);
  return static_cast<int>(n);
}

double resampler_t::path_delay(resampler_dir_e dir, double device_rate, double host_rate, int host_block) {
  const bool d2h = dir == resampler_dir_e::device_to_host;
  const double in_rate = d2h ? device_rate : host_rate;
  const double out_rate = d2h ? host_rate : device_rate;
  if (host_block <= 0 || !library_available())
    return 0.0;
  resampler_t r(dir);
  // Half a second, far beyond soxr's filter and the priming.
  const int blocks = std::max(8, int(std::ceil(0.5 * host_rate / host_block)));
  std::vector<float> delivered;
  std::vector<float> host_side(static_cast<size_t>(host_block));
  for (int b = 0; b < blocks; ++b) {
    if (!r.prepare(in_rate, out_rate, 1, host_block))
      return 0.0;
    std::fill(host_side.begin(), host_side.end(), 0.0f);
    float* host_ptr[1] = {host_side.data()};
    if (d2h) {
      const int n = r.plan_device_frames(host_block);
      float** t = r.get_temp_buffer(n);
      if (t == nullptr)
        return 0.0;
      std::fill(t[0], t[0] + n, 0.0f);
      if (b == 0 && n > 0)
        t[0][0] = 1.0f;
      r.push(t, n);
      r.pull(host_ptr, host_block);
      delivered.insert(delivered.end(), host_side.begin(), host_side.end());
    } else {
      if (b == 0)
        host_side[0] = 1.0f;
      r.push(host_ptr, host_block);
      const int n = r.plan_device_frames(host_block);
      float** t = r.get_temp_buffer(n);
      if (t == nullptr)
        return 0.0;
      r.pull(t, n);
      delivered.insert(delivered.end(), t[0], t[0] + n);
    }
  }
  size_t peak = 0;
  for (size_t i = 1; i < delivered.size(); ++i)
    if (std::fabs(delivered[i]) > std::fabs(delivered[peak]))
      peak = i;
  // The filter's response is symmetric about its peak: a parabola through the peak and its two
  // neighbours finds the fraction.
  double frac = 0.0;
  if (peak > 0 && peak + 1 < delivered.size()) {
    const double a = delivered[peak - 1], c = delivered[peak], e = delivered[peak + 1];
    const double den = a - 2.0 * c + e;
    if (den != 0.0)
      frac = std::clamp(0.5 * (a - e) / den, -0.5, 0.5);
  }
  const double at = double(peak) + frac;
  // What comes out is in host frames on the way in, in device frames on the way out.
  return d2h ? at : at * host_rate / device_rate;
}
