// The sample stream of one feeder device: start and stop, the clean-up, and the stream thread's
// answer to each samples request.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "plug-in/feeder_client/adc.namespace.h"
#include "plug-in/feeder_client/adc.pipe.h"
#include "plug-in/feeder_client/adc.stream_accept.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/ipc/json_text.h"
#include "shared/ipc/cmd_samples.h"
#include "shared/ipc/cmd_stream_name.h"
#include "shared/lgr.h"
#include "shared/rt_trace.h"
#include "shared/threading_utils.h"

ADC_NAMESPACE_BEGIN

using ipc::json;

namespace {

constexpr uint32_t area_client = lgr_area_rpc | lgr_area_audio;                        // 0x1000008
constexpr uint32_t area_broken = lgr_area_rpc | lgr_area_exception | lgr_area_audio;  // 0x1000048

// The feeder connects before it answers true, so its connection is queued by then; after any
// other answer it may never come and is only taken when it is queued already.
constexpr auto accept_wait_after_true = std::chrono::milliseconds(2000);

// Two managers of one process may be asked to start devices of the same id, whose stream names
// are then equal. Each start owns its name from the listening socket's creation to its removal; a
// start that finds its name owned takes the name with "-1", "-2"... behind it. Only the claim is
// serialised, never a request: a feeder that does not answer holds up its own start alone.
std::mutex g_stream_names_mutex;
std::set<std::string> g_stream_names;
constexpr size_t stream_name_max = 64;  // what the feeder accepts as "sock_name"

class stream_name_claim_t {
 public:
  // The first free name from the `first`th on.
  stream_name_claim_t(const std::string& base, unsigned first) {
    std::lock_guard lock(g_stream_names_mutex);
    for (unsigned n = first; n < 1000; ++n) {
      std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
      if (candidate.size() > stream_name_max) break;
      if (g_stream_names.insert(candidate).second) {
        m_name = std::move(candidate);
        m_index = n;
        return;
      }
    }
  }
  unsigned index() const { return m_index; }
  ~stream_name_claim_t() {
    if (m_name.empty()) return;
    std::lock_guard lock(g_stream_names_mutex);
    g_stream_names.erase(m_name);
  }
  stream_name_claim_t(const stream_name_claim_t&) = delete;
  stream_name_claim_t& operator=(const stream_name_claim_t&) = delete;
  // Empty when no free name fits.
  const std::string& name() const { return m_name; }

 private:
  std::string m_name;
  unsigned m_index = 0;
};

// A path that is taken on disk (by anything another user put into /tmp under the name, or a
// file of ours that is not a socket) passes the start on to the next name, this many times.
constexpr unsigned stream_paths_tried = 16;

// The claim of a name and the stream listening on it, the first whose path was free. Empty
// (logged with the last failure) when none was.
struct stream_listen_t {
  std::unique_ptr<stream_name_claim_t> claim;
  std::shared_ptr<ipc::udsrv_cx_t> server;
};

stream_listen_t listen_on_a_free_name(const std::string& base, const std::string& dev_id, int feeder_pid) {
  stream_listen_t l;
  std::string failure = "no free stream name";
  unsigned next = 0;
  for (unsigned tried = 0; tried < stream_paths_tried; ++tried) {
    l.claim = std::make_unique<stream_name_claim_t>(base, next);
    if (l.claim->name().empty()) break;
    try {
      l.server = adc_stream_listen(l.claim->name(), feeder_pid);
      if (l.server) return l;
    } catch (const ipc::exception_e& e) {
      failure = e.what();
    }
    next = l.claim->index() + 1;
  }
  lgr_err(area_client, "adc.pipe ad_start: device %s has no stream, it does not run: %s", dev_id.c_str(),
          failure.c_str());
  l.claim.reset();
  return l;
}

void remove_callback(ad_cx_t& dev, audio_callback_it* callback) {
  std::lock_guard lock(dev.callbacks_mutex);
  auto it = std::find(dev.callbacks.begin(), dev.callbacks.end(), callback);
  if (it != dev.callbacks.end()) dev.callbacks.erase(it);
}

// Stops the stream's reader (joined) and drops the receiver and the connection. Under the
// start/stop lock, never on the stream thread.
void release_stream(ad_cx_t& dev) {
  {
    std::shared_lock lock(dev.receiver_mutex);
    if (dev.receiver) dev.receiver->m_stopping = true;  // its end is expected, not an error
  }
  if (dev.stream_endpoint) {
    dev.stream_endpoint->run_exit();
    dev.stream_endpoint.reset();
  }
  {
    std::unique_lock lock(dev.receiver_mutex);
    dev.receiver.reset();
  }
  dev.connection.reset();
}

bool started_from_reply(const json& reply) {
  if (reply.is_null() || ((reply.is_object() || reply.is_array()) && reply.empty())) return false;
  if (!reply.is_boolean()) {
    lgr_err(area_client, "adc.pipe.cpp, ad_start: a reply of the wrong type counts as empty: %s", ipc::json_text_for_log(reply.dump()).c_str());
    return false;
  }
  return reply.get<bool>();
}

}  // namespace

bool ad_start(const std::shared_ptr<ad_cx_t>& dev, audio_callback_it* callback) {
  if (!dev || !callback) return false;
  if (adc_on_channel_thread()) {
    lgr_err(area_client, "adc.pipe.cpp, ad_start on a channel thread of the feeder client is refused");
    return false;
  }
  std::lock_guard start_stop(dev->start_stop_mutex);
  {
    std::lock_guard lock(dev->callbacks_mutex);
    if (std::find(dev->callbacks.begin(), dev->callbacks.end(), callback) != dev->callbacks.end()) {
      lgr_err(area_client, "adc.pipe.cpp, ad_start: the device already started with ac: %p", static_cast<void*>(callback));
      return false;
    }
    dev->callbacks.push_back(callback);
    if (dev->started) return true;
  }

  const std::string base = ipc::cmd_stream_name(static_cast<uint32_t>(::getpid()), dev->dev_id);
  if (base.empty()) {
    remove_callback(*dev, callback);
    return false;
  }
  auto adm = adc_manager_of(dev);
  json reply;
  if (!dev->connection) {
    stream_listen_t listening = listen_on_a_free_name(base, dev->dev_id, adm ? adm->feeder_pid.load() : -1);
    if (!listening.server) {
      remove_callback(*dev, callback);
      return false;
    }
    std::shared_ptr<ipc::udsrv_cx_t> server = std::move(listening.server);
    const json body{{ipc::cmd_key_dev_id, dev->dev_id}, {ipc::cmd_key_sock_name, listening.claim->name()}};
    if (adm) reply = adc_request(adm, ipc::cmd_ad_start, body);

    auto receiver = std::make_shared<ad_event_sink_t>(dev);
    {
      std::unique_lock lock(dev->receiver_mutex);
      dev->receiver = receiver;
    }
    const bool said_true = reply.is_boolean() && reply.get<bool>();
    const auto accept_wait = said_true ? accept_wait_after_true : std::chrono::milliseconds(0);
    if (adc_accept_wait_probe_for_tests) adc_accept_wait_probe_for_tests(accept_wait);
    dev->connection = adc_stream_accept(server, adm ? adm->feeder_pid.load() : -1, accept_wait);
    server.reset();  // the path is gone after the accept, or is deleted here; then the claim ends

    if (dev->connection && said_true) {
      const ipc::native_handle_t fd = ipc::udcon_fd(dev->connection);
      dev->stream_endpoint = std::make_shared<ipc::cmd_endpoint_t>(fd, fd, receiver.get());
      dev->stream_endpoint->run_on_thread("ad_event_sink_t");
    } else if (!dev->connection) {
      lgr_dbg(lgr_area_audio, "adc.pipe ad_start: can't create socket\n");
    }
    // After any other answer a connection that came is only taken off the queue: the feeder
    // dropped its end already, and the stream is released below.
  } else if (adm) {
    reply = adc_request(adm, ipc::cmd_ad_start, json{{ipc::cmd_key_dev_id, dev->dev_id}, {ipc::cmd_key_sock_name, base}});
  }

  if (adm) {
    if (auto ep = adm->get_endpoint()) {
      try {
        ep->send(ipc::cmd_ad_stream_ready, json{{ipc::cmd_key_dev_id, dev->dev_id}});
      } catch (const ipc::endpoint_exception_e&) {
        // broken channel: the reply already says the device did not start
      }
    }
  }

  // A true answer without the feeder's connection (refused, or none in time) starts nothing.
  const bool started = started_from_reply(reply) && dev->connection != nullptr;
  dev->started = started;
  if (!started) {
    // A start that failed leaves no stream behind: the feeder kept nothing of it either, and the
    // next start makes a new one that the feeder connects to afresh.
    remove_callback(*dev, callback);
    release_stream(*dev);
  }
  return started;
}

void ad_stop_sync(const std::shared_ptr<ad_cx_t>& dev, audio_callback_it* callback) {
  if (!dev || !callback) return;
  if (adc_on_channel_thread()) {
    lgr_err(area_client, "adc.pipe.cpp, ad_stop_sync on a channel thread of the feeder client is refused");
    return;
  }
  std::lock_guard start_stop(dev->start_stop_mutex);
  bool last = false;
  {
    std::lock_guard lock(dev->callbacks_mutex);
    const size_t before = dev->callbacks.size();
    auto it = std::find(dev->callbacks.begin(), dev->callbacks.end(), callback);
    if (it != dev->callbacks.end()) dev->callbacks.erase(it);
    last = before > 0 && dev->callbacks.empty();
  }
  if (last) ad_cleanup(dev.get());
}

void ad_cleanup(ad_cx_t* dev) {
  if (dev->started) {
    if (adc_cleanup_probe_for_tests) adc_cleanup_probe_for_tests(*dev);
    {
      std::shared_lock lock(dev->receiver_mutex);
      if (dev->receiver) dev->receiver->m_stopping = true;
    }
    auto adm = dev->manager.lock();
    if (adm && adm->generation.load() != dev->generation) {
      // its feeder is gone, and with it the stream: the next feeder never heard of this device
    } else if (adm) {
      adc_request(adm, ipc::cmd_ad_stop_sync, json{{ipc::cmd_key_dev_id, dev->dev_id}});
    } else {
      lgr_err(area_client,
              "adc.pipe.cpp, ad_cleanup - no adm while it expected to be here, likely something bad will happen for "
              "device: %s",
              dev->dev_id.c_str());
    }
  }
  release_stream(*dev);
  {
    std::lock_guard lock(dev->callbacks_mutex);
    dev->callbacks.clear();
  }
  dev->started = false;
}

ad_cx_t::~ad_cx_t() {
  std::lock_guard start_stop(start_stop_mutex);
  ad_cleanup(this);
}

void ad_event_sink_t::on_cmd_thread_started() { adc_mark_channel_thread(); }

void ad_event_sink_t::on_cmd_connection_broken(ipc::cmd_endpoint_t*) {
  if (!m_stopping)
    lgr_err(area_broken, "ad_event_sink_t::on_cmd_connection_broken, feeder process is dead or another very bad error");
}

void ad_event_sink_t::on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) {
  if (cmd->opcode != ipc::cmd_samples) {
    lgr_err(area_client, "ad_event_sink_t::on_cmd unexpected command arrived on audio processing thread code: %u",
            cmd->opcode);
    return;
  }
  ipc::cmd_samples_t request;
  if (!ipc::cmd_samples_parse(cmd, &request)) return;  // logged; a frame that fails the check gets no reply

  const uint64_t reply_size = ipc::cmd_samples_frame_size(request.frames, request.out_channels);
  if (reply_size > ipc::cmd_frame_size_max) {
    lgr_err(area_client, "ad_event_sink_t::on_cmd a reply of %llu bytes would exceed the frame limit, dropped",
            static_cast<unsigned long long>(reply_size));
    return;
  }

  m_inputs.resize(request.channels);
  for (uint32_t c = 0; c < request.channels; ++c) m_inputs[c] = const_cast<float*>(ipc::cmd_samples_channel(cmd, c));

  // The device is alive while this thread runs; once its last holder has let go it only awaits
  // the join, and its blocks are answered with silence.
  ad_cx_t* dev = m_device.expired() ? nullptr : m_device_raw;

  rt_trace::record(rt_trace::ev_e::stream_cmd, request.frames);
  if (request.frames != m_last_frames) {
    m_last_frames = request.frames;
    m_priority_set = false;
  }
  if (!m_priority_set.exchange(true) && dev) {
    const double rate = dev->sample_rate.load();
    if (rate != 0.0) {
      const double period = request.frames / rate;
      shared::raise_thread_priority(period, period * 0.25, period - period * 0.25);
      ++m_priority_raises;
    }
  }

  if (m_reply.size() < reply_size) m_reply.resize(reply_size);
  ipc::cmd_samples_write(m_reply.data(), m_reply.size(), ipc::cmd_samples_reply_of(request));
  auto* reply = reinterpret_cast<ipc::cmd_hdr_t*>(m_reply.data());
  const size_t samples = static_cast<size_t>(request.frames) * request.out_channels;
  // Every path starts from silence: a callback that writes nothing never repeats an older block.
  std::memset(m_reply.data() + ipc::cmd_samples_hdr_size, 0, samples * sizeof(float));
  m_outputs.resize(request.out_channels);
  for (uint32_t c = 0; c < request.out_channels; ++c) m_outputs[c] = ipc::cmd_samples_channel(reply, c);

  audio_callback_cx_t cx;
  cx.inputs = request.channels ? m_inputs.data() : nullptr;
  cx.num_inputs = static_cast<int>(request.channels);
  cx.num_outputs = static_cast<int>(request.out_channels);
  cx.frames = static_cast<int>(request.frames);
  cx.device = dev;

  // A callback must not take the stream down, nor leave the feeder waiting for a reply: its block
  // stays as far as it got.
  auto run = [&](audio_callback_it* callback) {
    try {
      callback->process_block(&cx);
    } catch (const std::exception& e) {
      lgr_err(area_client, "ad_event_sink_t::on_cmd a device callback threw: %s", e.what());
    } catch (...) {
      lgr_err(area_client, "ad_event_sink_t::on_cmd a device callback threw");
    }
  };

  if (dev) {
    std::lock_guard lock(dev->callbacks_mutex);
    const auto& callbacks = dev->callbacks;
    if (callbacks.size() == 1) {
      cx.outputs = request.out_channels ? m_outputs.data() : nullptr;
      run(callbacks.front());
    } else if (request.out_channels == 0) {
      for (audio_callback_it* callback : callbacks) run(callback);
    } else if (!callbacks.empty()) {
      if (m_mix.size() < samples) m_mix.resize(samples);
      m_mix_ptrs.resize(request.out_channels);
      for (uint32_t c = 0; c < request.out_channels; ++c) m_mix_ptrs[c] = m_mix.data() + size_t{c} * request.frames;
      cx.outputs = m_mix_ptrs.data();
      float* out = ipc::cmd_samples_channel(reply, 0);
      for (audio_callback_it* callback : callbacks) {
        std::fill(m_mix.begin(), m_mix.begin() + static_cast<std::ptrdiff_t>(samples), 0.0f);
        run(callback);
        for (size_t i = 0; i < samples; ++i) out[i] += m_mix[i];
      }
    }
  }
  ep->send(reply);
}

ADC_NAMESPACE_END
