#include "plug-in/engine/shared_data.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "shared/lgr.h"
#include "shared/syslog_notice.h"
#include "shared/threading_utils.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

constexpr float device_rates[] = {44100.f, 48000.f, 88200.f, 96000.f, 176400.f, 192000.f};

// The thread sanitizer of this compiler does not see pthread_mutex_clocklock; its builds wait with
// the equivalent pthread_mutex_timedlock, whose deadline is on CLOCK_REALTIME.
int lock_for(pthread_mutex_t* m, long wait_ns) {
#if defined(__SANITIZE_THREAD__)
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
#else
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  now.tv_nsec += wait_ns;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
#if defined(__SANITIZE_THREAD__)
  return pthread_mutex_timedlock(m, &now);
#else
  return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &now);
#endif
}

// Frames [at, at + n) of a ring, in at most two parts: part(ring index, offset, count).
template <class F>
void ring_parts(int64_t at, uint32_t n, F&& part) {
  const uint32_t i = uint32_t(uint64_t(at) & vl_tarnel_io_ring_mask);
  const uint32_t first = std::min(vl_tarnel_io_ring_frames - i, n);
  part(i, 0u, first);
  if (n > first) part(0u, first, n - first);
}

void add_frames(float* dst, const float* src, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) dst[k] += src[k];
}

}  // namespace

client_sink_t::client_sink_t(std::function<void()> input_request, std::function<void()> output_request)
    : m_input_request(std::move(input_request)), m_output_request(std::move(output_request)) {}

void client_sink_t::on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t*) {
  if (!cmd) return;
  if (cmd->opcode == vl_tarnel_io_cmd_output_request) {
    if (m_output_request) m_output_request();
  } else if (cmd->opcode == vl_tarnel_io_cmd_input_request) {
    if (m_input_request) m_input_request();
  }
}

void client_sink_t::on_cmd_connection_broken(ipc::cmd_endpoint_t*) {
  std::fputs("on_cmd_connection_broken\n", stdout);
  std::fflush(stdout);
}

bool vl_tarnel_io_client_t::is_device_rate(float rate) {
  return std::find(std::begin(device_rates), std::end(device_rates), rate) != std::end(device_rates);
}

vl_tarnel_io_client_t::vl_tarnel_io_client_t() {
  // The device may run already: its rate is what the processor prepares the virtual path at.
  if (is_ready()) {
    const float rate = vl_shm_field(m_shm->sample_rate).load(std::memory_order_relaxed);
    if (is_device_rate(rate)) m_sample_rate.store(rate);
  }
  try {
    m_sink = std::make_unique<client_sink_t>([this] { on_input_request(); }, [this] { on_output_request(); });
    connect();
  } catch (const std::exception& e) {
    lgr_err(lgr_area_audio | lgr_area_exception, "vl_tarnel_io_client_t::vl_tarnel_io_client_t - no connection: %s",
            e.what());
    m_endpoint.reset();
    m_connection.reset();
  } catch (...) {
    lgr_err(lgr_area_audio | lgr_area_exception, "vl_tarnel_io_client_t::vl_tarnel_io_client_t - no connection");
    m_endpoint.reset();
    m_connection.reset();
  }
}

void vl_tarnel_io_client_t::connect() {
  const std::string name = vl_tarnel_io_socket_name();
  ipc::udcon_ptr_t con = ipc::udcln_connect(name);
  if (!con) con = ipc::udcln_connect(name);
  if (!con) return;
  m_connection = con;
  auto endpoint = std::make_shared<ipc::cmd_endpoint_t>(con->fd, con->fd, m_sink.get());
  endpoint->run_on_thread("sink_thread");
  m_endpoint = std::move(endpoint);
}

vl_tarnel_io_client_t::~vl_tarnel_io_client_t() {
  m_ready.store(false, std::memory_order_release);
  try {
    m_endpoint.reset();
  } catch (...) {
  }
  m_connection.reset();
  m_sink.reset();
}

void vl_tarnel_io_client_t::set_audio_callbacks(audio_callback_it* ext_input, audio_callback_it* ext_output) {
  std::lock_guard lock(m_mutex);
  m_ext_input = ext_input;
  m_ext_output = ext_output;
}

void vl_tarnel_io_client_t::reset_positions() {
  m_read_position.store(0);
  m_write_position.store(0);
}

audio_callback_it* vl_tarnel_io_client_t::take_sink(bool ext_input) {
  std::lock_guard lock(m_mutex);
  return ext_input ? m_ext_input : m_ext_output;
}

void vl_tarnel_io_client_t::apply_priority() {
  const float d = std::min(m_in_duration, m_out_duration);
  if (d == m_last_period) return;
  m_last_period = d;
  shared::raise_thread_priority(0.25 * d, 0.0003, 0.001);
}

bool vl_tarnel_io_client_t::lock_shared_mutex() {
  pthread_mutex_t* m = &m_shm->mutex;
  int r = lock_for(m, lock_wait_ns);
  if (r == EOWNERDEAD) {
#if defined(__SANITIZE_THREAD__)
    // The sanitizer counts only plain successes as locks.
    __tsan_mutex_pre_lock(m, 0);
    __tsan_mutex_post_lock(m, 0, 0);
#endif
    pthread_mutex_consistent(m);
    std::memset(m_shm->in_rings, 0, sizeof m_shm->in_rings);
    shared::syslog_notice("vl_tarnel_io vl_tarnel_io_client_t::on_input_request - owner of the shared mutex died, input rings cleared");
    r = 0;
  }
  return r == 0;
}

void vl_tarnel_io_client_t::on_input_request() {
  if (!is_ready()) return;
  audio_callback_it* sink = take_sink(false);
  if (!sink) return;
  vl_tarnel_io_shm_t* s = m_shm;
  const int64_t t = int64_t(vl_shm_field(s->in_sample_time).load(std::memory_order_acquire));
  const uint32_t frames = vl_shm_field(s->in_frames).load(std::memory_order_acquire);
  const float rate = vl_shm_field(s->sample_rate).load(std::memory_order_relaxed);
  // A rate outside the device's list is not the device's: the view keeps its rate and the
  // reader's priority stays as it was.
  if (is_device_rate(rate)) {
    if (rate != sample_rate()) m_sample_rate.store(rate);
    if (frames > 0) {
      m_in_duration = float(frames) / rate;
      apply_priority();
    }
  }
  const uint32_t n = std::min(frames, buffer_frames);
  if (n == 0) return;

  const int64_t next = t + int64_t(n);
  int64_t wp = std::max(m_write_position.load(), next);
  if (wp - next > write_ahead_max) wp = next;
  m_write_position.store(wp);

  audio_callback_cx_t cx;
  cx.inputs = nullptr;
  cx.outputs = m_out_ptrs;
  cx.num_inputs = 2;
  cx.num_outputs = 2;
  cx.frames = int(n);
  cx.device = nullptr;
  sink->process_block(&cx);

  if (lock_shared_mutex()) {
    for (int c = 0; c < 2; ++c) {
      ring_parts(wp, n, [&](uint32_t at, uint32_t from, uint32_t k) { add_frames(&s->in_rings[c][at], m_out_buffers[c] + from, k); });
    }
    pthread_mutex_unlock(&s->mutex);
  } else {
    m_lock_timeouts.fetch_add(1, std::memory_order_relaxed);
  }
  for (auto& b : m_out_buffers) std::memset(b, 0, n * sizeof(float));
  m_write_position.fetch_add(int64_t(n));
}

void vl_tarnel_io_client_t::on_output_request() {
  if (!is_ready()) return;
  audio_callback_it* sink = take_sink(true);
  if (!sink) return;
  vl_tarnel_io_shm_t* s = m_shm;
  const int64_t t = int64_t(vl_shm_field(s->out_sample_time).load(std::memory_order_acquire));
  const uint32_t frames = vl_shm_field(s->out_frames).load(std::memory_order_acquire);
  const float rate = vl_shm_field(s->sample_rate).load(std::memory_order_relaxed);
  if (is_device_rate(rate)) {
    if (frames > 0) {
      m_out_duration = float(frames) / sample_rate();
      apply_priority();
    }
    if (rate != sample_rate()) m_sample_rate.store(rate);
  }

  const int64_t rp = m_read_position.load();
  int64_t start = t;
  int64_t count = frames;
  // Frames posted since the last read are delivered too, as long as the ring still holds them;
  // after a longer stall they are overwritten, and reading starts over at the newest post.
  if (rp != 0 && rp < t && t + int64_t(frames) - rp <= int64_t(vl_tarnel_io_ring_frames)) {
    start = rp;
    count = int64_t(frames) + (t - rp);
  }
  count = std::min<int64_t>(count, buffer_frames);

  for (int64_t off = 0; off < count; off += m_block_size) {
    const uint32_t k = uint32_t(std::min<int64_t>(m_block_size, count - off));
    for (int c = 0; c < 2; ++c) {
      ring_parts(start + off, k, [&](uint32_t at, uint32_t to, uint32_t part) {
        std::memcpy(m_in_buffers[c] + to, &s->out_rings[c][at], part * sizeof(float));
      });
    }
    audio_callback_cx_t cx;
    cx.inputs = m_in_ptrs;
    cx.outputs = nullptr;
    cx.num_inputs = 2;
    cx.num_outputs = 2;
    cx.frames = int(k);
    cx.device = nullptr;
    sink->process_block(&cx);
  }
  m_read_position.store(start + count);
}
