// A device context's driver instance, its capability query and the cached answers of the device
// access API. [main thread]
#include <objbase.h>

#include <cmath>

#include "feeder/asio/ad_cx.win32.h"
#include "feeder/asio/asio_caps.h"
#include "feeder/asio/device_lock.h"
#include "shared/ipc/ch_flags.h"
#include "shared/lgr.h"

// The class id doubles as the interface id, as is the custom for ASIO drivers. If creation fails,
// `iface` stays null; if only `init` fails, `iface` is set but `initialised` stays false, so
// callers must test `initialised` before using the driver.
asio_device_t::asio_device_t(const driver_entry_t& entry) {
  const std::string text = clsid_text(entry.clsid);
  void* object = nullptr;
  const HRESULT hr = ::CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, entry.clsid, &object);
  if (FAILED(hr) || !object) {
    lgr_err(lgr_area_audio, "audio_devices.win.asio, asio_device_t::asio_device_t - cannot instantiate device: %s, %s, hr: 0x%x",
            text.c_str(), entry.name.c_str(), unsigned(hr));
    return;
  }
  iface = static_cast<IASIO*>(object);
  lgr_dbg(lgr_area_audio, "audio_devices.win.asio, asio_device_t::asio_device_t starting initialisation of device: %s, %s\n",
          text.c_str(), entry.name.c_str());
  // `init` returns an ASIOBool, so nonzero means success, unlike the other calls here, where
  // ASE_OK is 0.
  if (iface->init(nullptr) != 0) {
    initialised = true;
    lgr_dbg(lgr_area_audio,
            "audio_devices.win.asio, asio_device_t::asio_device_t successfully finished initialisation of device: %s, %s\n",
            text.c_str(), entry.name.c_str());
  } else {
    lgr_err(lgr_area_audio, "audio_devices.win.asio, asio_device_t::asio_device_t - cannot init device: %s, %s",
            text.c_str(), entry.name.c_str());
  }
}

// Also drops the reference taken over by the adopting constructor.
asio_device_t::~asio_device_t() {
  if (iface) iface->Release();
}

namespace {

// On an error the previous latencies are kept.
void read_latencies(ad_cx_t& ad, asio_device_t& instance) {
  int32_t in = 0, out = 0;
  const ASIOError e = instance.iface->getLatencies(&in, &out);
  if (e != ASE_OK) {
    lgr_err(lgr_area_audio, "asio read_latency - error %ld for device: %s", long(e), ad.name.c_str());
    return;
  }
  ad.input_latency = in;
  ad.output_latency = out;
}

}  // namespace

// Compares the driver's answers with the cached ones, collects the differences in `flags` and
// sends them as one notification at the end.
bool query_device_caps(const std::shared_ptr<ad_cx_t>& ad, asio_device_t& instance) {
  IASIO* d = instance.iface;
  if (!d) return false;
  uint32_t flags = 0;
  int32_t in = 0, out = 0;
  if (d->getChannels(&in, &out) != ASE_OK) return false;
  // Counts outside the bounds of a buffer set are kept as the driver said; the set refuses them.
  flags |= asio_channels_mask(ad->num_input_channels, ad->num_output_channels, in, out);
  ad->num_input_channels = in;
  ad->num_output_channels = out;

  // The driver is probed before the lock is taken, so readers wait only for the comparison and the
  // swap.
  auto rates = asio_accepted_rates([d](double r) { return d->canSampleRate(r) == ASE_OK; });
  {
    std::unique_lock lock(ad->sample_rates_lock);
    if (asio_rate_lists_differ(rates, ad->sample_rates)) flags |= ch_sample_rates;
    ad->sample_rates = std::move(rates);
  }

  double cur = 0;
  if (d->getSampleRate(&cur) != ASE_OK) return false;
  // 0 means no rate is requested. With 48000 requested and 44100 current, an accepted change
  // caches 48000 and raises the flag; a refused one keeps 44100. The request is cleared either
  // way, so it is not retried.
  if (ad->requested_sample_rate == 0) {
    if (cur != ad->sample_rate.load()) flags |= ch_sample_rate;
  } else {
    if (ad->requested_sample_rate != cur && d->setSampleRate(ad->requested_sample_rate) == ASE_OK) {
      flags |= ch_sample_rate;
      cur = ad->requested_sample_rate;
    }
    ad->requested_sample_rate = 0;
  }
  ad->sample_rate = cur;

  int32_t min_size = 0, max_size = 0, preferred = 0, granularity = 0;
  if (d->getBufferSize(&min_size, &max_size, &preferred, &granularity) != ASE_OK) return false;
  if (preferred != ad->preferred_buffer_size) flags |= ch_buffer_size;
  ad->preferred_buffer_size = preferred;
  auto sizes = asio_buffer_size_list(min_size, max_size, preferred, granularity);
  {
    std::unique_lock lock(ad->buffer_sizes_lock);
    if (sizes != ad->buffer_sizes) flags |= ch_buffer_sizes;
    ad->buffer_sizes = std::move(sizes);
  }
  // Has to come after the new list is stored, since the request is checked against it.
  if (ad->requested_buffer_size != 0) {
    std::shared_lock lock(ad->buffer_sizes_lock);
    ad->requested_buffer_size = asio_check_requested_size(ad->buffer_sizes, ad->requested_buffer_size, flags);
  }
  // Latencies come from the instance the context holds, not from the one being queried; without
  // one the cached values stay.
  if (ad->driver && ad->driver->iface) read_latencies(*ad, *ad->driver);

  ad->valid = true;
  // The first query differs from the zeroed cache almost by definition, so it sends no change
  // flags; `caps_known` is set only afterwards.
  if (flags != 0 && ad->caps_known) ad_dispatch_notify_clients_int(ad, flags);
  ad->caps_known = true;
  ad->needs_query = false;
  return true;
}

// Fills the cache on first use, or when `needs_query` is set again. The mutex makes concurrent
// callers wait, and they then find the flag cleared and use the cached answer.
bool ensure_instantiated(const std::shared_ptr<ad_cx_t>& ad) {
  std::lock_guard lock(ad->query_mutex);
  if (!ad->needs_query) return ad->valid;
  // A running device is not probed with a second instance; `needs_query` stays set, so the query
  // happens on a later call once it has stopped.
  if (ad->started) return true;
  // Another thread (a stream's reader asking for the rate) answers from the cache: a driver is
  // made only in the main thread's apartment, and never beside a start that runs there.
  auto adm = ad->adm.lock();
  if (!adm || ::GetCurrentThreadId() != adm->main_thread) return ad->valid;
  const bool was_valid = ad->valid;
  bool ok = false;
  {
    asio_device_t instance({ad->clsid, ad->name});
    if (instance.initialised)
      ok = query_device_caps(ad, instance);
    else
      ad->valid = false;
    // Cleared even after a failure, so a driver that does not load is not created again by each
    // getter.
    ad->needs_query = false;
  }
  // Sent only when validity flips, for example false to true on the first successful probe.
  if (ad->valid != was_valid) ad_dispatch_notify_clients_int(ad, ch_device_restarted);
  return ok;
}

// With a set running at 256 frames and 512 requested, this reports 256; once stopped it reports
// 512, or the preferred size if the request is 0.
int32_t ad_reported_buffer_size(const std::shared_ptr<ad_cx_t>& ad) {
  {
    rw_guard_t guard(ad->device_lock, true);
    acquire_lock(guard);
    if (ad->started && ad->buffers && ad->buffers->created()) return ad->buffers->frames();
  }
  return ad->requested_buffer_size != 0 ? ad->requested_buffer_size : ad->preferred_buffer_size;
}

std::string ad_name(const std::shared_ptr<ad_cx_t>& ad) { return ad ? ad->name : std::string(); }

int ad_num_input_channels(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return 0;
  ensure_instantiated(ad);
  return ad->num_input_channels;
}

int ad_num_output_channels(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return 0;
  ensure_instantiated(ad);
  return ad->num_output_channels;
}

double ad_sample_rate(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return 0;
  ensure_instantiated(ad);
  // A pending request is reported ahead of the cached rate: 96000 requested over 48000 cached
  // gives 96000.
  return ad->requested_sample_rate != 0 ? ad->requested_sample_rate.load() : ad->sample_rate.load();
}

std::vector<double> ad_sample_rates(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return {};
  ensure_instantiated(ad);
  std::shared_lock lock(ad->sample_rates_lock);
  // The copy is made under the lock, so the caller's list is unaffected by later queries.
  return ad->sample_rates;
}

// Returns the cached value without triggering a query.
int ad_latency(const std::shared_ptr<ad_cx_t>& ad, bool input) {
  if (!ad) return 0;
  return input ? ad->input_latency : ad->output_latency;
}

int ad_buffer_size(const std::shared_ptr<ad_cx_t>& ad) { return ad ? ad_reported_buffer_size(ad) : 0; }

// The rate argument is ignored; one list serves every rate.
std::vector<int> ad_buffer_sizes(const std::shared_ptr<ad_cx_t>& ad, double) {
  if (!ad) return {};
  ensure_instantiated(ad);
  std::shared_lock lock(ad->buffer_sizes_lock);
  return {ad->buffer_sizes.begin(), ad->buffer_sizes.end()};
}

// Does not probe the driver, so it is false until `valid` has been set.
bool ad_is_active(const std::shared_ptr<ad_cx_t>& ad) { return ad && ad->valid; }
