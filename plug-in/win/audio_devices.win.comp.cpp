// The composite device manager: one device list over the feeder client and the WASAPI back-end,
// each call forwarded to the back-end that owns the device.

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plug-in/feeder_client/adc.pipe.h"
#include "plug-in/win/audio_devices.win.comp.cx.h"
#include "shared/lgr.h"

namespace {

constexpr uint32_t area = lgr_area_audio;

// How many forwarder calls of a back-end run on this thread now.
thread_local int t_inside_forwarder = 0;
struct inside_forwarder_t {
  inside_forwarder_t() { ++t_inside_forwarder; }
  ~inside_forwarder_t() { --t_inside_forwarder; }
  inside_forwarder_t(const inside_forwarder_t&) = delete;
  inside_forwarder_t& operator=(const inside_forwarder_t&) = delete;
};

comp_index_tt<asio::ad_cx_t>& index_of(adm_cx_t& adm, const asio::ad_cx_t*) { return adm.feeder_index; }
comp_index_tt<wasapi::ad_cx_t>& index_of(adm_cx_t& adm, const wasapi::ad_cx_t*) { return adm.wasapi_index; }
void set_backend(ad_cx_t& dev, const std::weak_ptr<asio::ad_cx_t>& b) { dev.feeder = b; }
void set_backend(ad_cx_t& dev, const std::weak_ptr<wasapi::ad_cx_t>& b) { dev.wasapi = b; }

template <typename T>
std::shared_ptr<ad_cx_t> find_live(comp_index_tt<T>& index, const std::weak_ptr<T>& dev) {
  auto it = index.find(dev);
  return it == index.end() ? nullptr : it->second.lock();
}

// Takes the back-end device as a weak pointer: a device thread never holds a reference to the
// device it serves (its release there could run the clean-up that joins that thread).
template <typename T>
std::shared_ptr<ad_cx_t> wrap(const std::shared_ptr<adm_cx_t>& adm, const std::weak_ptr<T>& dev) {
  if (!adm || dev.expired()) return {};
  auto& index = index_of(*adm, static_cast<T*>(nullptr));
  {
    std::shared_lock lock(adm->device_lock);
    if (auto found = find_live(index, dev)) return found;
  }
  std::unique_lock lock(adm->device_lock);
  if (auto found = find_live(index, dev)) return found;  // made by another thread meanwhile
  auto made = std::make_shared<ad_cx_t>();
  set_backend(*made, dev);
  made->manager = adm;
  index[dev] = made;  // replaces a stale entry
  adm->live.insert(made);
  return made;
}

// Calls `w` with the WASAPI device when it lives, else `f` with the feeder device when it lives,
// else answers `empty`.
template <typename R, typename W, typename F>
R try_wasapi_then_feeder(const std::shared_ptr<ad_cx_t>& dev, R empty, W&& w, F&& f) {
  if (!dev) return empty;
  if (auto wd = dev->wasapi.lock()) return w(wd);
  if (auto fd = dev->feeder.lock()) return f(fd);
  return empty;
}

template <typename R>
R forward(const std::shared_ptr<ad_cx_t>& dev, R empty, R (*w)(const std::shared_ptr<wasapi::ad_cx_t>&),
          R (*f)(const std::shared_ptr<asio::ad_cx_t>&)) {
  return try_wasapi_then_feeder(dev, empty, w, f);
}

// The block as the composite's callers see it: the back-end's fields, the composite device.
template <typename CX>
void copy_buffers(const CX& in, audio_callback_cx_t& out) {
  out.inputs = in.inputs;
  out.outputs = in.outputs;
  out.num_inputs = in.num_inputs;
  out.num_outputs = in.num_outputs;
  out.frames = in.frames;
}

void copy_block(const asio::audio_callback_cx_t& in, audio_callback_cx_t& out) {
  copy_buffers(in, out);
  out.time[0] = in.time[0];
  out.time[1] = in.time[1];
}

void copy_block(const wasapi::audio_callback_cx_t& in, audio_callback_cx_t& out) { copy_buffers(in, out); }

// Drops a device whose back-end device has gone from the live set and from its index; the caller
// holds the device lock exclusively.
void forget_locked(adm_cx_t& adm, const std::shared_ptr<ad_cx_t>& dev) {
  adm.feeder_index.erase(dev->feeder);
  adm.wasapi_index.erase(dev->wasapi);
  adm.live.erase(dev);
}

}  // namespace

std::shared_ptr<ad_cx_t> wrap_device(const std::shared_ptr<adm_cx_t>& adm, const std::shared_ptr<asio::ad_cx_t>& dev) {
  return wrap(adm, std::weak_ptr<asio::ad_cx_t>(dev));
}

std::shared_ptr<ad_cx_t> wrap_device(const std::shared_ptr<adm_cx_t>& adm, const std::shared_ptr<wasapi::ad_cx_t>& dev) {
  return wrap(adm, std::weak_ptr<wasapi::ad_cx_t>(dev));
}

void prune_devices(adm_cx_t& adm) {
  // Declared before the lock: the devices that go are released after it.
  std::vector<std::shared_ptr<ad_cx_t>> gone;
  std::unique_lock lock(adm.device_lock);
  for (const auto& dev : adm.live)
    if (dev->wasapi.expired() && dev->feeder.expired()) gone.push_back(dev);
  for (const auto& dev : gone) forget_locked(adm, dev);
}

namespace {
// Returns once no notification of the forwarder runs on another thread. No composite lock is held.
void unsubscribe_forwarder(const adm_cx_t& adm, comp_audio_device_change_t* forwarder) {
  // The feeder's last listener stops the shared feeder.
  asio::adm_unsubscribe(adm.feeder, forwarder);
  wasapi::adm_unsubscribe(adm.wasapi, forwarder);
}
}  // namespace

adm_cx_t::~adm_cx_t() {
  for (const auto& [listener, forwarder] : listeners) unsubscribe_forwarder(*this, forwarder.get());
  // The last manager given back ends the shared feeder and the client's threads, here on the
  // thread that destroys the instance rather than at the library's unload.
  asio::adm_release(std::move(feeder));
}

void adm_cx_t::destroy(adm_cx_t* adm) {
  if (t_inside_forwarder > 0) {
    try {
      std::thread([adm] { delete adm; }).detach();
      return;
    } catch (const std::exception& e) {
      lgr_err(area | lgr_area_exception, "audio_devices.win.comp, the manager goes on a back-end thread: %s", e.what());
    }
  }
  delete adm;
}

std::shared_ptr<adm_cx_t> adm_create() {
  std::shared_ptr<adm_cx_t> adm(new adm_cx_t, &adm_cx_t::destroy);
  adm->feeder = asio::adm_create();
  adm->wasapi = wasapi::adm_create();
  if (!adm->feeder || !adm->wasapi) {
    lgr_err(area, "audio_devices.win.comp, adm_create: %s", !adm->feeder ? "the feeder did not start" : "no WASAPI");
    return {};
  }
  return adm;
}

// A listener subscribed already keeps its forwarder: replacing it would free an object that both
// back-ends still call.
void adm_subscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* listener) {
  if (!adm || !listener) return;
  std::lock_guard lock(adm->listeners_mutex);
  if (adm->listeners.count(listener)) return;
  auto forwarder = std::make_shared<comp_audio_device_change_t>(adm, listener);
  adm->listeners[listener] = forwarder;
  asio::adm_subscribe(adm->feeder, forwarder.get());
  wasapi::adm_subscribe(adm->wasapi, forwarder.get());
}

// The forwarder leaves the map under the lock, and the back-ends after it: their unsubscribe waits
// for the forwarder's running notifications, whose listener may itself be waiting for the lock.
void adm_unsubscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* listener) {
  if (!adm) return;
  std::shared_ptr<comp_audio_device_change_t> forwarder;
  {
    std::lock_guard lock(adm->listeners_mutex);
    auto it = adm->listeners.find(listener);
    if (it == adm->listeners.end()) return;
    forwarder = std::move(it->second);
    adm->listeners.erase(it);
  }
  unsubscribe_forwarder(*adm, forwarder.get());
}

std::vector<std::shared_ptr<ad_cx_t>> adm_enum(const std::shared_ptr<adm_cx_t>& adm, bool input) {
  std::vector<std::shared_ptr<ad_cx_t>> result;
  if (!adm) return result;
  const auto feeder_devices = asio::adm_enum(adm->feeder, input);
  const auto wasapi_devices = wasapi::adm_enum(adm->wasapi, input);
  for (const auto& d : feeder_devices)
    if (auto c = wrap_device(adm, d)) result.push_back(std::move(c));
  for (const auto& d : wasapi_devices)
    if (auto c = wrap_device(adm, d)) result.push_back(std::move(c));
  prune_devices(*adm);
  return result;
}

std::string ad_name(const std::shared_ptr<ad_cx_t>& dev) {
  if (!dev) return {};
  if (auto wd = dev->wasapi.lock()) return "WASAPI: " + wasapi::ad_name(wd);
  if (auto fd = dev->feeder.lock()) return "ASIO: " + asio::ad_name(fd);
  if (auto adm = dev->manager.lock()) {
    std::unique_lock lock(adm->device_lock);
    forget_locked(*adm, dev);  // the caller's reference keeps it until after the lock
  }
  return "Unknown";
}

int ad_num_input_channels(const std::shared_ptr<ad_cx_t>& dev) {
  return forward<int>(dev, 0, wasapi::ad_num_input_channels, asio::ad_num_input_channels);
}

int ad_num_output_channels(const std::shared_ptr<ad_cx_t>& dev) {
  return forward<int>(dev, 0, wasapi::ad_num_output_channels, asio::ad_num_output_channels);
}

double ad_sample_rate(const std::shared_ptr<ad_cx_t>& dev) {
  return forward<double>(dev, 0.0, wasapi::ad_sample_rate, asio::ad_sample_rate);
}

std::vector<double> ad_sample_rates(const std::shared_ptr<ad_cx_t>& dev) {
  return forward<std::vector<double>>(dev, {}, wasapi::ad_sample_rates, asio::ad_sample_rates);
}

bool ad_set_sample_rate(const std::shared_ptr<ad_cx_t>& dev, double sample_rate) {
  return try_wasapi_then_feeder(
      dev, false, [&](const auto& d) { return wasapi::ad_set_sample_rate(d, sample_rate); },
      [&](const auto& d) { return asio::ad_set_sample_rate(d, sample_rate); });
}

// An endpoint has one direction: its latency is the same whichever the caller asks for.
int ad_latency(const std::shared_ptr<ad_cx_t>& dev, bool input) {
  return try_wasapi_then_feeder(
      dev, 0, [](const auto& d) { return wasapi::ad_latency(d); }, [&](const auto& d) { return asio::ad_latency(d, input); });
}

int ad_buffer_size(const std::shared_ptr<ad_cx_t>& dev) {
  return forward<int>(dev, 0, wasapi::ad_buffer_size, asio::ad_buffer_size);
}

std::vector<int> ad_buffer_sizes(const std::shared_ptr<ad_cx_t>& dev, double sample_rate) {
  return try_wasapi_then_feeder(
      dev, std::vector<int>{}, [&](const auto& d) { return wasapi::ad_buffer_sizes(d, sample_rate); },
      [&](const auto& d) { return asio::ad_buffer_sizes(d, sample_rate); });
}

bool ad_set_buffer_size(const std::shared_ptr<ad_cx_t>& dev, int frames) {
  return try_wasapi_then_feeder(
      dev, false, [&](const auto& d) { return wasapi::ad_set_buffer_size(d, static_cast<uint32_t>(std::max(frames, 0))); },
      [&](const auto& d) { return asio::ad_set_buffer_size(d, frames); });
}

bool ad_start(const std::shared_ptr<ad_cx_t>& dev, audio_callback_it* callback) {
  if (!dev || !callback) return false;
  std::shared_ptr<comp_audio_callback_t> forwarder;
  {
    std::lock_guard lock(dev->callbacks_mutex);
    if (dev->callbacks.count(callback)) return false;
    forwarder = std::make_shared<comp_audio_callback_t>(dev->manager, callback);
    dev->callbacks[callback] = forwarder;
  }
  bool started = false;
  if (auto wd = dev->wasapi.lock())
    started = wasapi::ad_start(wd, static_cast<wasapi::audio_callback_it*>(forwarder.get()));
  else if (auto fd = dev->feeder.lock())
    started = asio::ad_start(fd, static_cast<asio::audio_callback_it*>(forwarder.get()));
  if (!started) {
    std::lock_guard lock(dev->callbacks_mutex);
    if (auto it = dev->callbacks.find(callback); it != dev->callbacks.end() && it->second == forwarder)
      dev->callbacks.erase(it);
  }
  return started;
}

void ad_stop_sync(const std::shared_ptr<ad_cx_t>& dev, audio_callback_it* callback) {
  if (!dev) return;
  std::shared_ptr<comp_audio_callback_t> forwarder;
  {
    std::lock_guard lock(dev->callbacks_mutex);
    auto it = dev->callbacks.find(callback);
    if (it == dev->callbacks.end()) return;
    forwarder = std::move(it->second);
    dev->callbacks.erase(it);
  }
  if (auto wd = dev->wasapi.lock())
    wasapi::ad_stop_sync(wd, static_cast<wasapi::audio_callback_it*>(forwarder.get()));
  else if (auto fd = dev->feeder.lock())
    asio::ad_stop_sync(fd, static_cast<asio::audio_callback_it*>(forwarder.get()));
}

void comp_audio_device_change_t::list_changed() {
  const inside_forwarder_t inside;
  auto adm = m_adm.lock();
  if (!adm) return;
  prune_devices(*adm);
  m_listener->audio_device_list_changed(adm);
}

template <typename T>
void comp_audio_device_change_t::changed(const std::shared_ptr<T>& ad, unsigned flags) {
  const inside_forwarder_t inside;
  auto adm = m_adm.lock();
  if (!adm) return;
  m_listener->audio_device_changed(adm, wrap_device(adm, ad), flags);
}

void comp_audio_device_change_t::audio_device_list_changed(const std::shared_ptr<asio::adm_cx_t>&) { list_changed(); }

void comp_audio_device_change_t::audio_device_changed(const std::shared_ptr<asio::adm_cx_t>&,
                                                      const std::shared_ptr<asio::ad_cx_t>& ad, unsigned flags) {
  changed(ad, flags);
}

void comp_audio_device_change_t::audio_device_list_changed(const std::shared_ptr<wasapi::adm_cx_t>&) { list_changed(); }

void comp_audio_device_change_t::audio_device_changed(const std::shared_ptr<wasapi::adm_cx_t>&,
                                                      const std::shared_ptr<wasapi::ad_cx_t>& ad, uint32_t flags) {
  changed(ad, flags);
}

namespace {

// The outer callback is not called for a block whose device has no composite device (its back-end
// device is going): a block without a device would count as one of the virtual device.
template <typename CX, typename T>
void forward_block(const std::weak_ptr<adm_cx_t>& weak, audio_callback_it* outer, CX* cx, const std::weak_ptr<T>& from) {
  auto adm = weak.lock();
  if (!adm) return;  // the back-end's output stays as the back-end prepared it
  const std::shared_ptr<ad_cx_t> dev = wrap(adm, from);
  if (!dev) return;
  audio_callback_cx_t block;
  copy_block(*cx, block);
  block.device = dev.get();
  outer->process_block(&block);
}

}  // namespace

void comp_audio_callback_t::process_block(asio::audio_callback_cx_t* cx) {
  if (cx == nullptr || cx->device == nullptr) return;
  const inside_forwarder_t inside;
  try {
    forward_block(m_adm, m_outer, cx, cx->device->weak_from_this());
  } catch (const std::exception& e) {
    lgr_err(area, "comp_audio_callback_t::process_block, the callback threw: %s", e.what());
  } catch (...) {
    lgr_err(area, "comp_audio_callback_t::process_block, the callback threw");
  }
}

void comp_audio_callback_t::process_block(wasapi::audio_callback_cx_t* cx) {
  if (cx == nullptr || !cx->device) return;
  const inside_forwarder_t inside;
  try {
    forward_block(m_adm, m_outer, cx, std::weak_ptr<wasapi::ad_cx_t>(cx->device));
  } catch (const std::exception& e) {
    lgr_err(area, "comp_audio_callback_t::process_block, the callback threw: %s", e.what());
  } catch (...) {
    lgr_err(area, "comp_audio_callback_t::process_block, the callback threw");
  }
}
