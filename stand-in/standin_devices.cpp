#include "stand-in/standin_devices.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <time.h>
#include <utility>
#include <vector>

#include "plug-in/devices/mt_notification.h"
#include "shared/lgr.h"
#include "shared/late_callbacks.h"
#include "stand-in/standin_clock.h"
#include "stand-in/standin_device_desc.h"
#include "stand-in/standin_engine.h"
#include "stand-in/standin_file_watch.h"
#include "stand-in/standin_settings.h"

// Lock order: ad_cx_t::control, then ad_cx_t::device_lock; adm_cx_t::reload_mutex, then
// adm_cx_t::mutex, then ad_cx_t::control. Subscribers are never called with a lock held: they
// query the device again.
struct ad_cx_t {
  ad_cx_t(std::weak_ptr<adm_cx_t> adm_, uint32_t id_, standin_device_desc_t desc_)
      : adm(std::move(adm_)),
        id(id_),
        name(desc_.name),
        start_failures_left(desc_.start_failures),
        desc(desc_),
        file_desc(std::move(desc_)) {}

  const std::weak_ptr<adm_cx_t> adm;
  const uint32_t id;
  const std::string name;

  int start_failures_left;      // starts still to refuse (control)
  std::mutex control;           // start, stop, restart and description changes
  standin_device_desc_t desc;       // the settings in effect (control)
  standin_device_desc_t file_desc;  // what the devices file said last (control)
  int requested_buffer_size = 0;  // applied by the next (re)start of a started device (control)
  bool started = false;           // (control)
  std::atomic<bool> valid{true};

  // The callback list: taken shared around each buffer, exclusively to change it.
  std::shared_mutex device_lock;
  std::vector<audio_callback_it*> callbacks;

  // While started: the audio and its clock. The engine is touched by the clock thread only while
  // the clock runs, and replaced only while it is stopped. The clock is destroyed first.
  std::unique_ptr<standin_engine_t> engine;
  standin_clock_t clock;

  // The late-callback rule: the clock thread's own fields, reset by each start of the clock.
  uint64_t previous_buffer_us = 0;
  int32_t late_buffers = 0;
  std::atomic<bool> late_reported{false};
  std::weak_ptr<ad_cx_t> self;  // for the report, posted from the clock thread
};

struct adm_cx_t {
  std::string path;
  std::chrono::milliseconds poll{200};

  std::mutex reload_mutex;  // one reload at a time
  bool loaded = false;      // (reload_mutex)

  std::mutex mutex;  // everything below but the subscribers and the watch
  std::vector<std::shared_ptr<ad_cx_t>> devices;  // by name
  std::map<std::string, uint32_t> ids;            // every name ever listed
  uint32_t next_id = adm_dev_id_first;
  std::vector<std::weak_ptr<ad_cx_t>> all;  // every device ever made, for the shutdown
  std::weak_ptr<ad_cx_t> default_input, default_output;
  adm_host_t host;

  mt_notification_tt<audio_device_change_it*> subscribers;
  std::unique_ptr<standin_file_watch_t> watch;

  ~adm_cx_t();
};

namespace {

template <typename T>
bool contains(const std::vector<T>& v, T x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

uint64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void notify_posted(const std::shared_ptr<ad_cx_t>& ad, uint32_t mask);

// [device thread] one buffer of a started device; a late one counts towards the late report,
// posted once per start.
void run_buffer(ad_cx_t* ad, double rate) {
  std::shared_lock lock(ad->device_lock);
  standin_engine_t& e = *ad->engine;
  e.begin_buffer();
  audio_callback_cx_t cx;
  cx.inputs = e.inputs();
  cx.num_inputs = e.num_inputs();
  cx.num_outputs = e.num_outputs();
  cx.frames = e.frames();
  cx.device = ad;
  cx.time[0].sample_position = e.position();
  cx.time[0].rate_period_ns = 1000000000u;
  cx.time[0].rate_frames = static_cast<uint32_t>(rate);
  cx.time[0].system_time_ns = monotonic_ns();
  cx.time[0].markers[0] = cx.time[0].markers[1] = 1;
  for (size_t i = 0; i < ad->callbacks.size(); ++i) {
    if (i == 0) {
      cx.outputs = e.outputs();
      ad->callbacks[i]->process_block(&cx);
      continue;
    }
    float** scratch = e.scratch();
    for (int c = 0; c < cx.num_outputs; ++c) std::fill(scratch[c], scratch[c] + cx.frames, 0.0f);
    cx.outputs = scratch;
    ad->callbacks[i]->process_block(&cx);
    float** out = e.outputs();
    for (int c = 0; c < cx.num_outputs; ++c)
      for (int f = 0; f < cx.frames; ++f) out[c][f] += scratch[c][f];
  }
  e.end_buffer();
  const uint64_t period_us = rate > 0 ? static_cast<uint64_t>(1e6 * cx.frames / rate) : 0;
  if (late_callback_check(cx.time[0].system_time_ns / 1000, ad->previous_buffer_us, ad->late_buffers, period_us) &&
      !ad->late_reported.exchange(true)) {
    if (auto d = ad->self.lock()) notify_posted(d, ch_callbacks_late);
  }
}

// (control held, clock stopped) builds the engine for the settings and starts the clock.
bool start_clock(ad_cx_t& ad) {
  if (ad.requested_buffer_size) {
    ad.desc.buffer_size = ad.requested_buffer_size;
    ad.requested_buffer_size = 0;
  }
  ad.engine = std::make_unique<standin_engine_t>(ad.desc);
  ad.previous_buffer_us = 0;
  ad.late_buffers = 0;
  ad.late_reported = false;
  const auto period = std::chrono::nanoseconds(
      static_cast<int64_t>(1e9 * ad.desc.buffer_size / ad.desc.sample_rate));
  const double rate = ad.desc.sample_rate;
  ad_cx_t* self = &ad;
  if (!ad.clock.start(period, "standin_device", [self, rate] { run_buffer(self, rate); })) {
    ad.engine.reset();
    return false;
  }
  return true;
}

void stop_clock(ad_cx_t& ad) {
  ad.clock.stop();
  ad.engine.reset();
}

void notify_now(const std::shared_ptr<ad_cx_t>& ad, uint32_t mask) {
  auto adm = ad->adm.lock();
  if (!adm) return;
  adm->subscribers.notify([&](audio_device_change_it* s) { s->audio_device_changed(adm, ad, mask); });
}

// From any thread: the change reaches the subscribers on the host's command thread.
void notify_posted(const std::shared_ptr<ad_cx_t>& ad, uint32_t mask) {
  auto adm = ad->adm.lock();
  if (!adm) return;
  std::function<void(std::function<void()>)> post;
  {
    std::lock_guard lock(adm->mutex);
    post = adm->host.post;
  }
  if (!post) return notify_now(ad, mask);
  post([weak = std::weak_ptr<ad_cx_t>(ad), mask] {
    if (auto d = weak.lock()) notify_now(d, mask);
  });
}

// Applies a new description from the file to a listed device; the change bits it makes.
uint32_t apply_desc(ad_cx_t& ad, standin_device_desc_t fresh) {
  std::lock_guard control(ad.control);
  const standin_device_desc_t was = ad.desc;
  const standin_device_desc_t file_was = std::exchange(ad.file_desc, fresh);
  // What the plug-in chose stays while the file neither changes it nor drops it from its list.
  if (fresh.sample_rate == file_was.sample_rate && contains(fresh.sample_rates, was.sample_rate))
    fresh.sample_rate = was.sample_rate;
  if (fresh.buffer_size == file_was.buffer_size && contains(fresh.buffer_sizes, was.buffer_size))
    fresh.buffer_size = was.buffer_size;
  if (ad.requested_buffer_size && !contains(fresh.buffer_sizes, ad.requested_buffer_size))
    ad.requested_buffer_size = 0;
  ad.desc = fresh;
  if (ad.started && ad.desc != was) {
    stop_clock(ad);
    if (!start_clock(ad)) {
      lgr_err(lgr_area_audio, "standin_devices, %s: cannot restart after a change of the devices file",
              ad.name.c_str());
      ad.valid = false;
    }
  }
  return standin_desc_change_mask(was, ad.desc);
}

void shutdown(adm_cx_t& adm) {
  adm.watch.reset();
  std::vector<std::shared_ptr<ad_cx_t>> alive;
  {
    std::lock_guard lock(adm.mutex);
    for (auto& w : adm.all)
      if (auto d = w.lock()) alive.push_back(std::move(d));
  }
  for (auto& d : alive) {
    std::lock_guard control(d->control);
    {
      std::unique_lock lock(d->device_lock);
      d->callbacks.clear();
    }
    stop_clock(*d);
    d->started = false;
  }
}

// Reads the file again and tells the subscribers what changed. The first call only loads.
void reload(const std::shared_ptr<adm_cx_t>& adm) {
  std::lock_guard reload_lock(adm->reload_mutex);
  std::vector<standin_device_desc_t> fresh;
  switch (standin_devices_load(adm->path, fresh)) {
    case standin_load_e::missing:
      fresh = standin_devices_default();
      break;
    case standin_load_e::invalid:
      if (adm->loaded) {
        lgr_err(lgr_area_audio, "standin_devices, %s is not a devices list: the devices stay as they are",
                adm->path.c_str());
        return;
      }
      break;
    case standin_load_e::ok:
      break;
  }
  const bool first = !adm->loaded;
  adm->loaded = true;

  std::map<std::string, standin_device_desc_t> by_name;
  for (auto& d : fresh) by_name.emplace(d.name, d);

  bool list_changed = false;
  std::vector<std::shared_ptr<ad_cx_t>> dropped;
  std::vector<std::pair<std::shared_ptr<ad_cx_t>, standin_device_desc_t>> kept;
  {
    std::lock_guard lock(adm->mutex);
    std::vector<std::shared_ptr<ad_cx_t>> next;
    for (auto& d : adm->devices) {
      auto it = by_name.find(d->name);
      if (it == by_name.end()) {
        if (adm->default_input.lock() == d) adm->default_input.reset();
        if (adm->default_output.lock() == d) adm->default_output.reset();
        dropped.push_back(d);
        continue;
      }
      kept.emplace_back(d, it->second);
      next.push_back(d);
      by_name.erase(it);
    }
    for (auto& [name, desc] : by_name) {
      auto id = adm->ids.find(name);
      if (id == adm->ids.end()) id = adm->ids.emplace(name, adm->next_id++).first;
      auto d = std::make_shared<ad_cx_t>(adm, id->second, desc);
      d->self = d;
      adm->all.push_back(d);
      next.push_back(std::move(d));
    }
    list_changed = !dropped.empty() || next.size() != kept.size();
    std::sort(next.begin(), next.end(), [](const auto& a, const auto& b) {
      return std::lexicographical_compare(a->name.begin(), a->name.end(), b->name.begin(), b->name.end(),
                                          [](char x, char y) { return static_cast<unsigned char>(x) <
                                                                      static_cast<unsigned char>(y); });
    });
    adm->devices = std::move(next);
  }
  std::vector<std::pair<std::shared_ptr<ad_cx_t>, uint32_t>> changes;
  for (auto& [d, desc] : kept)
    if (const uint32_t mask = apply_desc(*d, desc)) changes.emplace_back(d, mask);
  dropped.clear();
  if (first) return;
  if (list_changed)
    adm->subscribers.notify([&](audio_device_change_it* s) { s->audio_device_list_changed(adm); });
  for (auto& [d, mask] : changes) notify_now(d, mask);
}

void on_file_change(const std::weak_ptr<adm_cx_t>& weak) {
  auto adm = weak.lock();
  if (!adm) return;
  std::function<void(std::function<void()>)> post;
  {
    std::lock_guard lock(adm->mutex);
    post = adm->host.post;
  }
  if (!post) return reload(adm);
  post([weak] {
    if (auto a = weak.lock()) reload(a);
  });
}

}  // namespace

adm_cx_t::~adm_cx_t() { shutdown(*this); }

std::shared_ptr<adm_cx_t> standin_adm_create(const std::string& path, std::chrono::milliseconds poll) {
  auto adm = std::make_shared<adm_cx_t>();
  adm->path = path;
  adm->poll = poll;
  reload(adm);
  std::weak_ptr<adm_cx_t> weak = adm;
  adm->watch = std::make_unique<standin_file_watch_t>(path, poll, [weak] { on_file_change(weak); });
  return adm;
}

void adm_shutdown(const std::shared_ptr<adm_cx_t>& adm) {
  if (adm) shutdown(*adm);
}

std::shared_ptr<adm_cx_t> adm_create() {
  return standin_adm_create(standin_devices_file_path(), std::chrono::milliseconds(200));
}

void adm_set_host(const std::shared_ptr<adm_cx_t>& adm, adm_host_t host) {
  if (!adm) return;
  std::lock_guard lock(adm->mutex);
  adm->host = std::move(host);
}

void adm_subscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* subscriber) {
  if (adm && subscriber) adm->subscribers.subscribe(subscriber);
}

void adm_unsubscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* subscriber) {
  if (adm && subscriber) adm->subscribers.unsubscribe(subscriber);
}

std::vector<std::shared_ptr<ad_cx_t>> adm_enum(const std::shared_ptr<adm_cx_t>& adm, bool) {
  if (!adm) return {};
  std::lock_guard lock(adm->mutex);
  return adm->devices;
}

std::shared_ptr<ad_cx_t> adm_default_device(const std::shared_ptr<adm_cx_t>& adm, bool input) {
  if (!adm) return {};
  std::lock_guard lock(adm->mutex);
  auto& remembered = input ? adm->default_input : adm->default_output;
  if (auto d = remembered.lock()) return d;
  std::shared_ptr<ad_cx_t> d = adm->devices.empty() ? nullptr : adm->devices.front();
  remembered = d;
  return d;
}

std::shared_ptr<ad_cx_t> adm_find_device(const std::shared_ptr<adm_cx_t>& adm, uint32_t dev_id) {
  if (!adm) return {};
  std::lock_guard lock(adm->mutex);
  for (auto& d : adm->devices)
    if (d->id == dev_id) return d;
  return {};
}

uint32_t ad_dev_id(const std::shared_ptr<ad_cx_t>& ad) { return ad ? ad->id : 0; }
std::shared_ptr<adm_cx_t> ad_manager(const std::shared_ptr<ad_cx_t>& ad) { return ad ? ad->adm.lock() : nullptr; }
std::string ad_name(const std::shared_ptr<ad_cx_t>& ad) { return ad ? ad->name : std::string(); }
std::string ad_instance_uid(const std::shared_ptr<ad_cx_t>& ad) { return ad ? "standin:" + ad->name : std::string(); }
bool ad_is_active(const std::shared_ptr<ad_cx_t>& ad) { return ad && ad->valid.load(); }

int ad_num_input_channels(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return 0;
  std::lock_guard control(ad->control);
  return ad->desc.inputs;
}

int ad_num_output_channels(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return 0;
  std::lock_guard control(ad->control);
  return ad->desc.outputs;
}

double ad_sample_rate(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return 0.0;
  std::lock_guard control(ad->control);
  return ad->desc.sample_rate;
}

std::vector<double> ad_sample_rates(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return {};
  std::lock_guard control(ad->control);
  return ad->desc.sample_rates;
}

namespace {

// The buffer size the device runs at, or will run at on its next start (control held).
int frames_in_effect(ad_cx_t const& ad) {
  if (ad.started && ad.engine) return ad.engine->frames();
  return ad.requested_buffer_size ? ad.requested_buffer_size : ad.desc.buffer_size;
}

}  // namespace

int ad_latency(const std::shared_ptr<ad_cx_t>& ad, bool input) {
  if (!ad) return 0;
  std::lock_guard control(ad->control);
  if (input) return ad->desc.input_latency;
  // A loopback whose buffer outgrew its delay returns its outputs a whole buffer later: its
  // output latency takes in the frames that adds, as a driver's latencies follow its buffer.
  if (ad->desc.mode != standin_mode_e::loopback) return ad->desc.output_latency;
  return ad->desc.output_latency + std::max(frames_in_effect(*ad) - ad->desc.delay, 0);
}

int ad_buffer_size(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return 0;
  std::lock_guard control(ad->control);
  return frames_in_effect(*ad);
}

std::vector<int> ad_buffer_sizes(const std::shared_ptr<ad_cx_t>& ad, double) {
  if (!ad) return {};
  std::lock_guard control(ad->control);
  return ad->desc.buffer_sizes;
}

bool ad_set_sample_rate(const std::shared_ptr<ad_cx_t>& ad, double sample_rate) {
  if (!ad) return false;
  {
    std::lock_guard control(ad->control);
    if (!contains(ad->desc.sample_rates, sample_rate)) return false;  // NaN is never listed
    if (!ad->started) {
      ad->desc.sample_rate = sample_rate;  // takes effect at the start
      return true;
    }
    if (ad->desc.sample_rate == sample_rate) return false;
    ad->desc.sample_rate = sample_rate;
    stop_clock(*ad);
    if (!start_clock(*ad)) {
      lgr_err(lgr_area_audio, "standin_devices, %s: cannot restart at %g Hz", ad->name.c_str(), sample_rate);
      ad->valid = false;
    }
  }
  notify_now(ad, ch_sample_rate);
  return true;
}

bool ad_set_buffer_size(const std::shared_ptr<ad_cx_t>& ad, int frames) {
  if (!ad) return false;
  std::function<void(const std::shared_ptr<ad_cx_t>&)> request_resync;
  {
    std::lock_guard control(ad->control);
    if (!contains(ad->desc.buffer_sizes, frames)) return false;
    if (!ad->started) {
      ad->desc.buffer_size = frames;
      ad->requested_buffer_size = 0;
      return true;
    }
    if (ad->engine && ad->engine->frames() == frames) {
      ad->requested_buffer_size = 0;
      return true;
    }
    ad->requested_buffer_size = frames;
    if (auto adm = ad->adm.lock()) {
      std::lock_guard lock(adm->mutex);
      request_resync = adm->host.request_resync;
    }
  }
  // A started device changes its buffers only in a restart that the plug-in has acknowledged.
  if (request_resync) request_resync(ad);
  else ad_resync(ad);
  return true;
}

bool ad_resync(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return false;
  bool ok = true;
  int was = 0, now = 0;
  {
    std::lock_guard control(ad->control);
    if (!ad->started) return true;
    was = ad->engine ? ad->engine->frames() : 0;
    stop_clock(*ad);
    ok = start_clock(*ad);
    now = ad->engine ? ad->engine->frames() : 0;
    if (!ok) {
      lgr_err(lgr_area_audio, "standin_devices, resync_device %s - failed", ad->name.c_str());
      ad->valid = false;
    }
  }
  // Every resync is a restart of the device, announced as one; a new buffer size rides along.
  notify_posted(ad, ch_device_restarted | (ok && was != now ? ch_buffer_size : 0u));
  return ok;
}

bool ad_start(const std::shared_ptr<ad_cx_t>& ad, audio_callback_it* callback) {
  if (!ad || !callback) return false;
  bool valid_changed = false, ok = true, started_now = false;
  {
    std::lock_guard control(ad->control);
    {
      std::shared_lock lock(ad->device_lock);
      if (contains(ad->callbacks, callback)) {
        lgr_err(lgr_area_audio, "standin_devices, ad_start callback: %p already started for device: %s",
                static_cast<void*>(callback), ad->name.c_str());
        return false;
      }
    }
    {
      std::unique_lock lock(ad->device_lock);
      ad->callbacks.push_back(callback);  // before the clock, so that it hears the first buffer
    }
    if (!ad->started) {
      if (ad->start_failures_left > 0) {
        --ad->start_failures_left;
        ok = false;
      } else {
        ok = start_clock(*ad);
      }
      ad->started = ok;
      started_now = ok;
      if (!ok) {
        lgr_err(lgr_area_audio, "standin_devices, ad_start cannot start device: %s", ad->name.c_str());
        std::unique_lock lock(ad->device_lock);
        ad->callbacks.pop_back();
      }
      valid_changed = ad->valid.exchange(ok) != ok;
    }
  }
  // A device that started, and one that failed to start, is announced as restarted.
  if (started_now || valid_changed) notify_posted(ad, ch_device_restarted);
  return ok;
}

void ad_stop_sync(const std::shared_ptr<ad_cx_t>& ad, audio_callback_it* callback) {
  if (!ad) return;
  std::lock_guard control(ad->control);
  bool last = false;
  {
    std::unique_lock lock(ad->device_lock);
    auto it = std::find(ad->callbacks.begin(), ad->callbacks.end(), callback);
    if (it != ad->callbacks.end()) ad->callbacks.erase(it);
    last = ad->callbacks.empty();
  }
  if (last && ad->started) {
    stop_clock(*ad);
    ad->started = false;
  }
}
