/*
 * Bridges a device's audio callback to a peer over a local socket, with one shared record for each
 * started device, found by id. A start request enters the record in the map, connects the stream,
 * runs its endpoint and registers the callback; a later request marks it active. From then on
 * process_block sends the inputs as a request on the device thread and copies the reply into the
 * outputs. Stopping takes the record out of the map, shuts the stream, unregisters the callback
 * and only then lets the last reference tear everything down.
 */
#include "feeder/started_devices.h"

#include "shared/threading_utils.h"


#include <algorithm>
#include <cstring>

#include "feeder/device_lookup.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_samples.h"
#include "shared/ipc/cmd_ticket_id.h"
#include "shared/lgr.h"

namespace {

constexpr uint32_t area_cmd = 0x1000008;

// Hands the map's reference to the caller, so a last release, which joins the reader, happens
// after the lock is gone. Null when the id has no record.
std::shared_ptr<sad_cx_t> take_record(feeder_cx_t* cx, const std::string& text) {
  std::unique_lock lock(cx->started_devices_lock);
  auto it = cx->started_devices.find(text);
  if (it == cx->started_devices.end()) return nullptr;
  auto rec = it->second;
  cx->started_devices.erase(it);
  return rec;
}

}  // namespace

std::shared_ptr<ad_cx_t> feeder_started_device(const sad_cx_t& rec) { return rec.device; }

// Excluding the slash and the two dot names keeps the name a single component: "dev-1.in" passes,
// "a/b" and ".." do not, and 64 characters is the longest accepted.
bool cs_sock_name_valid(const std::string& name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// The flag goes first, so that a reader woken by the shutdown does not log the expected end as an
// error. The record's mutex is not taken: a round trip in progress holds it, and this call is what
// cuts that wait short.
void sad_cx_t::shut_stream() {
  stopping = true;
  ipc::udcon_shutdown(connection);
}

sad_cx_t::~sad_cx_t() {
  // No round trip can be waiting long: a stop shut the stream down before, and a wait is bounded.
  shut_stream();
  std::lock_guard lock(mutex);
  if (const uint64_t n = buffers_without_reply.load())
    lgr_err(area_cmd, "tarnel-feeder, device %s: %llu buffers played silence for want of a reply in time",
            dev_id.c_str(), static_cast<unsigned long long>(n));
  // The endpoint was built on the sink's raw pointer and the connection's descriptor, so it must
  // go before both.
  if (endpoint) endpoint->run_exit();
  endpoint.reset();
  sink.reset();
  connection.reset();
}

void audio_endpoint_sink_t::on_cmd_connection_broken(ipc::cmd_endpoint_t*) {
  m_rec->stream_broken = true;
  if (!m_rec->stopping) lgr_err(area_cmd, "audio_endpoint_sink_t::on_cmd_connection_broken");
}

// An unknown period is 0 and leaves the priority alone. With 480 frames at 48000 Hz the period is
// 0.01 s, and the other two arguments are 0.0025 and 0.0075.
void audio_endpoint_sink_t::on_cmd_thread_started() {
  if (m_period > 0) shared::raise_thread_priority(m_period, m_period * 0.25, m_period * 0.75);
}

void audio_callback_t::process_block(audio_callback_cx_t* cx) {
  sad_cx_t& rec = *m_rec;
  std::lock_guard lock(rec.mutex);
  if (!rec.active.load(std::memory_order_acquire) || !rec.endpoint) {
    for (int c = 0; c < cx->num_outputs; ++c) std::fill(cx->outputs[c], cx->outputs[c] + cx->frames, 0.0f);
    return;
  }
  // A stream that ended answers nothing: the outputs stay as the device gave them (silence).
  if (rec.stream_broken.load(std::memory_order_acquire) || cx->frames <= 0) return;

  const uint32_t frames = static_cast<uint32_t>(cx->frames);
  // Negative counts become 0 here, since a plain cast to unsigned would turn them into huge
  // channel counts.
  const uint32_t inputs = cx->inputs ? static_cast<uint32_t>(std::max(cx->num_inputs, 0)) : 0;
  ipc::cmd_samples_t s;
  s.flags = ipc::cmd_flag_sync;
  s.ticket_id = cmd_ticket_id_next();
  s.frames = frames;
  s.channels = inputs;
  s.out_channels = static_cast<uint32_t>(std::max(cx->num_outputs, 0));
  const double time = static_cast<double>(cx->time[0].system_time_ns);
  std::memcpy(&s.sample_time, &time, sizeof time);
  const uint64_t size = ipc::cmd_samples_frame_size(frames, inputs);
  // Rounds up to whole 4-byte words, so 50 bytes need 13 words. The buffer never shrinks, so a
  // steady block size allocates once.
  if (m_request.size() * 4 < size) m_request.resize(static_cast<size_t>((size + 3) / 4));
  if (!ipc::cmd_samples_write(m_request.data(), m_request.size() * 4, s)) return;
  auto* request = reinterpret_cast<ipc::cmd_hdr_t*>(m_request.data());
  for (uint32_t c = 0; c < inputs; ++c)
    std::memcpy(ipc::cmd_samples_channel(request, c), cx->inputs[c], size_t{4} * frames);

  const ipc::cmd_hdr_t* reply = nullptr;
  try {
    reply = rec.endpoint->send_r(request, reply_wait_limit);
  } catch (const std::exception&) {
    rec.stream_broken = true;  // the write failed: the reader reports the end
    return;
  }
  // Null also comes back when the stream ends during the wait; that case is not counted as a late
  // reply.
  if (!reply) {
    // Late or never: this buffer is silent, and the next one asks again.
    if (!rec.stream_broken.load(std::memory_order_acquire)) rec.buffers_without_reply.fetch_add(1);
    for (int c = 0; c < cx->num_outputs; ++c) std::fill(cx->outputs[c], cx->outputs[c] + cx->frames, 0.0f);
    return;
  }
  ipc::cmd_samples_t r;
  if (!ipc::cmd_samples_parse(reply, &r)) return;
  // The smaller shape wins on both axes: a reply of 2 channels by 256 frames for 4 outputs of 512
  // fills the first half of two channels and leaves the rest as the back-end zeroed it.
  const uint32_t channels = std::min(r.channels, s.out_channels);
  const uint32_t n = std::min(r.frames, frames);
  for (uint32_t c = 0; c < channels; ++c)
    std::memcpy(cx->outputs[c], ipc::cmd_samples_channel(reply, c), size_t{4} * n);
}

ipc::json cs_ad_start(feeder_cx_t* cx, const ipc::json& body) {
  const std::string text = body.at(ipc::cmd_key_dev_id).get<std::string>();
  auto device = cs_find_device(cx, body);
  if (!device) return false;
  std::shared_ptr<sad_cx_t> rec;
  {
    // Entering the record before connecting reserves the id, so a second start meanwhile is
    // refused, while the lock is not held during the slow steps below.
    std::unique_lock lock(cx->started_devices_lock);
    if (cx->started_devices.count(text)) {
      lgr_err(area_cmd, "tarnel-feeder, cs_ad_start - device %s is started already", text.c_str());
      return false;
    }
    rec = std::make_shared<sad_cx_t>();
    rec->cx = cx;
    rec->device = device;
    rec->dev_id = text;
    cx->started_devices.emplace(text, rec);
  }
  rec->callback = std::make_unique<audio_callback_t>(rec.get());
  const std::string sock_name = body.at(ipc::cmd_key_sock_name).get<std::string>();
  auto fail = [&](const char* why) {
    lgr_err(area_cmd, "tarnel-feeder, cs_ad_start - device %s, stream \"%s\": %s", text.c_str(), sock_name.c_str(),
            why);
    take_record(cx, text);
    return ipc::json(false);
  };
  if (!cs_sock_name_valid(sock_name)) return fail("not a valid stream name");
  try {
    rec->connection = ipc::udcln_connect(sock_name);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!rec->connection) return fail("cannot connect");
  const double rate = ad_sample_rate(device);
  const int frames = ad_buffer_size(device);
  rec->sink = std::make_unique<audio_endpoint_sink_t>(rec.get(), rate > 0 && frames > 0 ? frames / rate : 0.0);
  const ipc::native_handle_t fd = ipc::udcon_fd(rec->connection);
  rec->endpoint = std::make_unique<ipc::cmd_endpoint_t>(fd, fd, rec->sink.get());
  rec->endpoint->run_on_thread("cmd_endpoint-ac-recv");
  if (ad_start(device, rec->callback.get())) return true;
  // Nothing of a start that the device refused stays: the plug-in does not stop what did not start.
  rec->shut_stream();
  take_record(cx, text);
  return false;
}

// The release store pairs with the acquire load in process_block. An id without a record is
// ignored, and the answer is a null JSON value either way.
ipc::json cs_ad_stream_ready(feeder_cx_t* cx, const ipc::json& body) {
  const std::string text = body.at(ipc::cmd_key_dev_id).get<std::string>();
  std::unique_lock lock(cx->started_devices_lock);
  auto it = cx->started_devices.find(text);
  if (it != cx->started_devices.end()) it->second->active.store(true, std::memory_order_release);
  return nullptr;
}

ipc::json cs_ad_stop_sync(feeder_cx_t* cx, const ipc::json& body) {
  const std::string text = body.at(ipc::cmd_key_dev_id).get<std::string>();
  if (!cs_find_device(cx, body)) return false;
  std::shared_ptr<sad_cx_t> rec;
  {
    std::unique_lock lock(cx->started_devices_lock);
    auto it = cx->started_devices.find(text);
    if (it == cx->started_devices.end()) return false;
    rec = it->second;
    // The count starts at 1, so a stop brings it to 0 and removes the record; the local reference
    // keeps it alive until the device has let go of the callback.
    if (--rec->start_count < 1) cx->started_devices.erase(it);
  }
  // The peer may have stopped answering: end the stream first, so that the device's running
  // buffer returns at once and the stop never waits on the peer.
  rec->active = false;
  if (rec->start_count < 1) rec->shut_stream();
  ad_stop_sync(rec->device, rec->callback.get());
  return true;  // the last reference goes here: the record is torn down
}

// Swapping the map out lets the slow stops run without the lock. All streams are shut before the
// first device is stopped, so pending reply waits end together instead of adding up device by
// device.
void feeder_stop_started_devices(feeder_cx_t* cx) {
  std::unordered_map<std::string, std::shared_ptr<sad_cx_t>> records;
  {
    std::unique_lock lock(cx->started_devices_lock);
    records.swap(cx->started_devices);
  }
  for (auto& [text, rec] : records) {
    rec->active = false;
    rec->shut_stream();
  }
  for (auto& [text, rec] : records) ad_stop_sync(rec->device, rec->callback.get());
}
