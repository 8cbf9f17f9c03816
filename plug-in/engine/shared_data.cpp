#include "plug-in/engine/shared_data.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "shared/finite_samples.h"
#include "shared/lgr.h"
#include "shared/rt_trace.h"
#include "shared/syslog_notice.h"
#include "shared/threading_utils.h"


namespace {

constexpr float device_rates[] = {44100.f, 48000.f, 88200.f, 96000.f, 176400.f, 192000.f};

// Signed distance b - a of two device sample times, without overflow.
int64_t distance(uint64_t a, uint64_t b) { return int64_t(b - a); }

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

vl_tarnel_io_client_t::vl_tarnel_io_client_t() : vl_tarnel_io_data_t("plug-in") {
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
  start_watch();
}

void vl_tarnel_io_client_t::connect() {
  const std::string name = vl_tarnel_io_socket_name();
  ipc::udcon_ptr_t con = ipc::udcln_connect(name);
  if (!con) con = ipc::udcln_connect(name);
  if (!con) return;
  // Anyone can bind the socket's name first: only a server of this user or of the system is heard.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(con->fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer ||
      (peer.uid != ::getuid() && peer.uid != 0)) {
    lgr_err(lgr_area_audio, "vl_tarnel_io_client_t::connect - the server on %s runs as uid %u, neither this user nor root: not connected",
            name.c_str(), unsigned(peer.uid));
    return;
  }
  m_connection = con;
  auto endpoint = std::make_shared<ipc::cmd_endpoint_t>(con->fd, con->fd, m_sink.get());
  endpoint->run_on_thread("sink_thread");
  m_endpoint = std::move(endpoint);
}

vl_tarnel_io_client_t::~vl_tarnel_io_client_t() {
  stop_watch();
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

void vl_tarnel_io_client_t::resynced(bool ext_input) {
  m_resyncs.fetch_add(1, std::memory_order_relaxed);
  if (m_resync_cb) m_resync_cb(ext_input);
}

// [watch thread]
void vl_tarnel_io_client_t::on_watch() {
  uint64_t since = 0;
  if (m_resync_log.due(m_resyncs.load(std::memory_order_relaxed), &since))
    shared::syslog_notice("vl_tarnel_io vl_tarnel_io_client_t - %s: the device's sample times jumped (%llu times); started over at its position",
                          side(), static_cast<unsigned long long>(since));
  if (m_non_finite_log.due(m_non_finite.load(std::memory_order_relaxed), &since))
    shared::syslog_notice("vl_tarnel_io vl_tarnel_io_client_t - %s: %llu samples of the output rings were not finite; silence delivered instead",
                          side(), static_cast<unsigned long long>(since));
}

// Reads the rate, and the frames' duration for the reader's priority. False when the frame
// count is not one the device can have.
bool vl_tarnel_io_client_t::rate_and_priority(uint32_t frames, bool input) {
  const float rate = vl_shm_field(m_shm->sample_rate).load(std::memory_order_relaxed);
  if (frames == 0 || frames > vl_tarnel_io_ring_frames) return false;
  // A rate outside the device's list is not the device's: the view keeps its rate and the
  // reader's priority stays as it was.
  if (is_device_rate(rate)) {
    if (rate != sample_rate()) m_sample_rate.store(rate);
    (input ? m_in_duration : m_out_duration) = float(frames) / rate;
    apply_priority();
  }
  return true;
}

namespace {

// [reader thread] one block of the two-channel device through the plug-in's sink.
void run_sink(audio_callback_it* sink, float** inputs, float** outputs, uint32_t frames) {
  audio_callback_cx_t cx;
  cx.inputs = inputs;
  cx.outputs = outputs;
  cx.num_inputs = 2;
  cx.num_outputs = 2;
  cx.frames = int(frames);
  cx.device = nullptr;
  sink->process_block(&cx);
}

}  // namespace

void vl_tarnel_io_client_t::pull_and_add(audio_callback_it* sink, uint64_t pos, int64_t frames, uint64_t first_kept) {
  vl_tarnel_io_shm_t* s = m_shm;
  while (frames > 0) {
    const uint32_t n = uint32_t(std::min<int64_t>(frames, buffer_frames));
    run_sink(sink, nullptr, m_out_ptrs, n);
    // Frames the device took meanwhile would only be heard one ring later.
    const uint64_t now_end = vl_shm_field(s->in_sample_time).load(std::memory_order_acquire) +
                             std::min(vl_shm_field(s->in_frames).load(std::memory_order_relaxed), vl_tarnel_io_ring_frames);
    const int64_t moved = distance(first_kept, now_end);
    if (moved > 0 && moved <= catch_up_max) first_kept = now_end;
    const int64_t skip = std::clamp<int64_t>(distance(pos, first_kept), 0, n);
    if (skip > 0) rt_trace::record(rt_trace::ev_e::vdev_late, skip);
    if (skip < n)
      for (int c = 0; c < 2; ++c) vl_ring_add(s->in_rings[c], pos + uint64_t(skip), m_out_buffers[c] + skip, n - uint32_t(skip));
    for (auto& b : m_out_buffers) std::memset(b, 0, n * sizeof(float));
    pos += n;
    frames -= n;
  }
}

// The device consumed [t, t + frames): the client owes the sink's frames for exactly the frames
// consumed since the previous request, placed so that the newest ends one device buffer ahead.
void vl_tarnel_io_client_t::on_input_request() {
  m_in_step = false;
  if (!is_ready()) return;
  audio_callback_it* sink = take_sink(false);
  if (!sink) return;
  vl_tarnel_io_shm_t* s = m_shm;
  const uint64_t t = vl_shm_field(s->in_sample_time).load(std::memory_order_acquire);
  const uint32_t frames = vl_shm_field(s->in_frames).load(std::memory_order_relaxed);
  if (!rate_and_priority(frames, true)) return;
  rt_trace::record(rt_trace::ev_e::vdev_in_req, int64_t(t), frames);
  const uint32_t n = std::min(frames, buffer_frames);
  if (n != m_write_ahead.load(std::memory_order_relaxed)) {
    m_write_ahead.store(n, std::memory_order_relaxed);
    if (m_write_ahead_cb) m_write_ahead_cb(n);
  }
  const uint64_t consumed_end = t + frames;
  const uint64_t target_end = consumed_end + n;
  const int64_t wp = m_write_position.load();
  int64_t owed = n;
  uint64_t first_kept = consumed_end;
  uint64_t next_wp = target_end;
  if (wp != 0) {
    const int64_t since = distance(m_consumed_end, consumed_end);
    const int64_t ahead = distance(target_end, uint64_t(wp));
    if (since < 0 || since > catch_up_max || ahead > catch_up_max || ahead < -catch_up_max) {
      resynced(false);
    } else {
      owed = since;
      // Positions up to the write position hold this client's frames already.
      if (distance(consumed_end, uint64_t(wp)) > 0) first_kept = uint64_t(wp);
      if (ahead > 0) next_wp = uint64_t(wp);
    }
  }
  m_consumed_end = consumed_end;
  m_in_step = true;
  if (owed > 0) pull_and_add(sink, target_end - uint64_t(owed), owed, first_kept);
  m_write_position.store(int64_t(next_wp));
  rt_trace::record(rt_trace::ev_e::vdev_in_done, int64_t(target_end), owed);
}

// The device posted [t, t + frames): every frame posted since the last read, once, up to the
// end of what the input request before consumed.
void vl_tarnel_io_client_t::on_output_request() {
  if (!is_ready()) return;
  audio_callback_it* sink = take_sink(true);
  if (!sink) return;
  vl_tarnel_io_shm_t* s = m_shm;
  const uint64_t t = vl_shm_field(s->out_sample_time).load(std::memory_order_acquire);
  const uint32_t frames = vl_shm_field(s->out_frames).load(std::memory_order_acquire);
  if (!rate_and_priority(frames, false)) return;
  rt_trace::record(rt_trace::ev_e::vdev_out_req, int64_t(t), frames);
  const uint64_t posted_end = t + frames;
  uint64_t end = posted_end;
  // While the device catches up after a stall, this request can see posts of cycles whose input
  // the client has not served yet. Read on to there, and the input FIFO would get more of the
  // device's time than the output FIFO gave: a pair re-primed before the next input request
  // would be short of its delay by the difference. The rest comes with the next request.
  if (m_in_step) {
    const int64_t ahead = distance(m_consumed_end, posted_end);
    if (ahead > 0 && ahead <= catch_up_max) end = m_consumed_end;
  }
  const int64_t rp = m_read_position.load();
  int64_t count = distance(uint64_t(rp), end);
  if (rp == 0 || count < 0 || count > catch_up_max + ring_backlog_max) {
    if (rp != 0) resynced(true);
    count = std::min<int64_t>(frames, ring_backlog_max);
  }
  const uint64_t start = end - uint64_t(count);
  // What the ring no longer holds is silence, so that the path's delay stays what it was.
  const int64_t lost = std::clamp<int64_t>(distance(start, posted_end) - ring_backlog_max, 0, count);
  if (lost) deliver(sink, start, lost, true);
  deliver(sink, start + uint64_t(lost), count - lost, false);
  m_read_position.store(int64_t(end));
  rt_trace::record(rt_trace::ev_e::vdev_out_done, int64_t(end), count);
}

void vl_tarnel_io_client_t::deliver(audio_callback_it* sink, uint64_t start, int64_t count, bool silent) {
  for (int64_t off = 0; off < count; off += m_block_size) {
    const uint32_t k = uint32_t(std::min<int64_t>(m_block_size, count - off));
    uint64_t bad = 0;
    for (int c = 0; c < 2; ++c) {
      if (silent) {
        std::memset(m_in_buffers[c], 0, k * sizeof(float));
      } else {
        vl_ring_copy(m_shm->out_rings[c], start + uint64_t(off), m_in_buffers[c], k);
        bad += shared::zero_non_finite(m_in_buffers[c], k);
      }
    }
    if (bad) m_non_finite.fetch_add(bad, std::memory_order_relaxed);
    run_sink(sink, m_in_ptrs, nullptr, k);
  }
}
