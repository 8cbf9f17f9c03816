// Start, stop, health check and resynchronisation of an ASIO device, and the rate and size
// setters. [main thread] unless a line says otherwise; start, stop and resynchronisation enter
// as the device lock's writer.
#include <windows.h>

#include <algorithm>
#include <cmath>

#include "feeder/asio/ad_cx.win32.h"
#include "feeder/asio/asio_time.h"
#include "feeder/asio/device_lock.h"
#include "shared/ipc/ch_flags.h"
#include "shared/lgr.h"

namespace {

// Takes one ASIO device from a class id to running audio and back. A start builds a fresh driver
// instance, reads its capabilities, creates the buffers, then starts the driver and the health
// timer; a stop undoes this in reverse. The public calls manage the callback list under the
// device's writer lock, and the start and stop helpers expect that lock to be held. A restart is a
// stop and a start under one lock, with the callback list left alone.
constexpr uint32_t health_period_ms = 2000;

// A failed query keeps the earlier values. Start calls this after the buffers exist, because ASIO
// latencies depend on the buffer size in use.
void read_latency(const std::shared_ptr<ad_cx_t>& ad) {
  int32_t in = 0, out = 0;
  const ASIOError e = ad->driver->iface->getLatencies(&in, &out);
  if (e != ASE_OK) {
    lgr_err(lgr_area_audio, "asio read_latency - error %ld for device: %s", long(e), ad->name.c_str());
    return;
  }
  ad->input_latency = in;
  ad->output_latency = out;
}

// [timer thread]
void check_device_health_timer(const std::weak_ptr<ad_cx_t>& weak) {
  auto ad = weak.lock();
  if (!ad) return;
  auto adm = ad->adm.lock();
  if (!adm) return;
  const int64_t now = asio_steady_ms();
  // The limit is strict: with the last callback at 10000 ms, a check at 12000 still passes and one
  // at 12001 reports the device dead. buffer_switch_int renews the stamp for each switch it lets
  // through.
  if (now > ad->last_callback_ms.load(std::memory_order_acquire) + int64_t{health_period_ms}) {
    lgr_msg(lgr_area_audio, "audio_devices.win.asio, check_device_health - device: %s, %s is dead, no callback for %d seconds",
            clsid_text(ad->clsid).c_str(), ad->name.c_str(), 2);
    ad->valid.store(false, std::memory_order_release);
    ad_dispatch_notify_clients_int(ad, ch_device_restarted);
  }
  adm_post(adm, [weak] { (void)weak.lock(); });
}

unsigned tid() { return unsigned(::GetCurrentThreadId()); }

}  // namespace

// Expects the writer lock and a device that is not running. On failure the buffers and the driver
// are released and started is false, so the next attempt begins from nothing.
bool ad_start_int(const std::shared_ptr<ad_cx_t>& ad) {
  lgr_msg(lgr_area_audio, "ad_start_int, tid: 0x%x %u", tid(), tid());
  ad->driver = std::make_shared<asio_device_t>(driver_entry_t{ad->clsid, ad->name});
  if (ad->driver->initialised) {
    query_device_caps(ad, *ad->driver);
    ad->buffers.reset();
    ad->buffers = std::make_shared<asio_buffers_t>(ad, ad->driver);
    if (ad->buffers->created()) {
      read_latency(ad);
      // The health check must not find the start itself late.
      ad->last_callback_ms.store(asio_steady_ms(), std::memory_order_release);
      // The flag goes up before the driver starts, because the first switch can arrive before
      // start() returns and buffer_switch_int drops switches while the flag is down.
      ad->started.store(true, std::memory_order_release);
      const ASIOError e = ad->driver->iface->start();
      if (e == ASE_OK) {
        std::weak_ptr<ad_cx_t> weak = ad;
        ad->health_timer->start([weak] { check_device_health_timer(weak); }, health_period_ms, health_period_ms);
        return true;
      }
      ad->started.store(false, std::memory_order_release);
      lgr_err(lgr_area_audio, "audio_devices.win.asio, ad_start_int - cannot start device: %s, ASIOError: %d",
              ad->name.c_str(), int(e));
    }
  }
  ad->buffers.reset();
  ad->driver.reset();
  return false;
}

void ad_stop_int(const std::shared_ptr<ad_cx_t>& ad) {
  if (ad->started.load(std::memory_order_acquire)) {
    // The timer stops first, or a tick during the shutdown could report a device dead that is only
    // being stopped.
    ad->health_timer->stop();
    const ASIOError e = ad->driver->iface->stop();
    if (e != ASE_OK)
      lgr_err(lgr_area_audio, "audio_devices.win.asio, ad_stop_int - cannot stop device: %s, ASIOError: %d",
              ad->name.c_str(), int(e));
    // The buffers go before the context's driver pointer. Their destructor calls disposeBuffers
    // through a driver reference of their own.
    ad->buffers.reset();
    ad->driver.reset();
    ad->started.store(false, std::memory_order_release);
  } else {
    ad->buffers.reset();
    ad->driver.reset();
  }
  ad->late_reported = false;
}

bool ad_start(const std::shared_ptr<ad_cx_t>& ad, audio_callback_it* callback) {
  if (!ad) return false;
  const bool was_valid = ad->valid;
  lgr_dbg(lgr_area_audio, "audio_devices.win.asio ad_start, starting: %s with audio callback: %p", ad->name.c_str(),
          static_cast<void*>(callback));
  bool ok = false;
  {
    device_writer_t writer(ad->device_lock, ad->gate_mutex, ad->reconfig_pending);
    if (std::find(ad->callbacks.begin(), ad->callbacks.end(), callback) != ad->callbacks.end()) {
      lgr_err(lgr_area_audio, "audio_devices.win.asio, ad_start callback: %p already started for device: %s",
              static_cast<void*>(callback), ad->name.c_str());
      return false;
    }
    // A running device only gains a list entry. The writer lock matters even so, because the
    // buffer switch walks this list on the driver's thread.
    if (ad->started) {
      ad->callbacks.push_back(callback);
      lgr_dbg(lgr_area_audio,
              "audio_devices.win.asio, ad_start, finishing: %s with audio callback: %p, device was started, just adding ac, ret: %d",
              ad->name.c_str(), static_cast<void*>(callback), 1);
      return true;
    }
    ok = ad_start_int(ad);
    if (ok)
      ad->callbacks.push_back(callback);
    else
      ad->valid = false;
  }
  lgr_dbg(lgr_area_audio, "audio_devices.win.asio, ad_start, finishing: %s with audio callback: %p, ret: %d",
          ad->name.c_str(), static_cast<void*>(callback), int(ok));
  // Only a change of validity during this call is reported: a valid device that fails to start is,
  // a failed retry of an invalid one is not.
  if (ad->valid != was_valid) ad_dispatch_notify_clients_int(ad, ch_device_restarted);
  return ok;
}

void ad_stop_sync(const std::shared_ptr<ad_cx_t>& ad, audio_callback_it* callback) {
  if (!ad) return;
  lgr_dbg(lgr_area_audio, "audio_devices.win.asio, ad_stop_sync, starting: %s with audio callback: %p",
          ad->name.c_str(), static_cast<void*>(callback));
  bool stopped = false;
  {
    device_writer_t writer(ad->device_lock, ad->gate_mutex, ad->reconfig_pending);
    auto it = std::find(ad->callbacks.begin(), ad->callbacks.end(), callback);
    if (it != ad->callbacks.end()) ad->callbacks.erase(it);
    // The test is on the list, not on whether an entry was erased, so an unknown callback stops
    // nothing while others remain, but on an empty list it still runs the stop.
    if (ad->callbacks.empty()) {
      lgr_err(lgr_area_audio, "ad_stop: %x %u", tid(), tid());
      ad_stop_int(ad);
      stopped = true;
    }
  }
  if (stopped) {
    lgr_dbg(lgr_area_audio, "audio_devices.win.asio, ad_stop_sync, finishing: %s with audio callback: %p, do_stop: %d",
            ad->name.c_str(), static_cast<void*>(callback), 1);
    ::Sleep(50);
  }
}

bool resync_device(const std::shared_ptr<ad_cx_t>& ad) {
  bool ok = true;
  {
    device_writer_t writer(ad->device_lock, ad->gate_mutex, ad->reconfig_pending);
    if (ad->started) {
      lgr_dbg(lgr_area_audio, "audio_devices.win.asio, resync_device, stopping: %s", ad->name.c_str());
      ad_stop_int(ad);
      lgr_dbg(lgr_area_audio, "audio_devices.win.asio, resync_device, stopped: %s", ad->name.c_str());
      ::Sleep(50);
      ok = ad_start_int(ad);
      lgr_dbg(lgr_area_audio, "audio_devices.win.asio, resync_device, started: %s, ok: %d", ad->name.c_str(), int(ok));
    }
  }
  if (!ok) {
    lgr_err(lgr_area_audio, "audio_devices.win.asio, resync_device %s, %s - failed", clsid_text(ad->clsid).c_str(),
            ad->name.c_str());
    ad->valid = false;
    ad_dispatch_notify_clients_int(ad, ch_device_restarted);
  }
  return ok;
}

bool ad_resync(const std::shared_ptr<ad_cx_t>& ad) { return ad ? resync_device(ad) : true; }

// True means the request was passed on or no device was left to serve. A failed restart shows in
// resync_device's notice, not in this value.
bool request_resync(const std::weak_ptr<ad_cx_t>& weak) {
  auto ad = weak.lock();
  if (!ad) return true;
  auto adm = ad->adm.lock();
  if (!adm) return true;
  std::function<void(const std::shared_ptr<ad_cx_t>&)> send;
  {
    std::lock_guard lock(adm->host_mutex);
    send = adm->host.request_resync;
  }
  if (send)
    send(ad);
  else
    resync_device(ad);  // no plug-in to echo the request: the restart runs at once
  return true;
}

// The driver asks for a restart from inside asioMessage. With a post hook set, the restart, which
// destroys that driver's buffers, stays out of the driver's own call.
void schedule_resync_device(const std::shared_ptr<ad_cx_t>& ad) {
  auto adm = ad->adm.lock();
  if (!adm) return;
  std::weak_ptr<ad_cx_t> weak = ad;
  adm_post(adm, [weak] { request_resync(weak); });
}

bool handle_bs_change(const std::weak_ptr<ad_cx_t>& weak, const std::shared_ptr<asio_device_t>& driver,
                      int32_t running_frames) {
  auto ad = weak.lock();
  if (!ad || !driver || !driver->iface) return false;
  int32_t min_size = 0, max_size = 0, preferred = 0, granularity = 0;
  const ASIOError e = driver->iface->getBufferSize(&min_size, &max_size, &preferred, &granularity);
  if (e != ASE_OK) {
    lgr_err(lgr_area_audio, "audio_devices.win.asio, handle_bs_change cannot get new buffer size for device: %s, err: %d",
            ad->name.c_str(), int(e));
    return false;
  }
  lgr_dbg(lgr_area_audio, "audio_devices.win.asio, handle_bs_change getting bs_change request for: %s old bs: %d new bs: %d",
          ad->name.c_str(), int(running_frames), int(preferred));
  // Running at 512 frames, a new preferred size of 256 sends a notice; a preferred size of 512 is
  // accepted silently. Nothing is restarted here.
  if (preferred != running_frames) ad_dispatch_notify_clients_int(ad, ch_buffer_size | ch_buffer_sizes);
  return true;
}

bool ad_set_sample_rate(const std::shared_ptr<ad_cx_t>& ad, double rate) {
  if (!ad || !asio_rate_usable(rate)) return false;
  bool changed = false;
  double cur = 0;
  {
    rw_guard_t guard(ad->device_lock, true);
    acquire_lock(guard);
    if (ad->driver && ad->driver->initialised) {
      query_device_caps(ad, *ad->driver);
      ensure_instantiated(ad);
      cur = ad->requested_sample_rate != 0 ? ad->requested_sample_rate.load() : ad->sample_rate.load();
      if (cur != rate && ad->driver->iface->setSampleRate(rate) == ASE_OK) {
        ad->sample_rate = rate;
        changed = true;
        read_latency(ad);
      }
      ad->requested_sample_rate = 0;
    } else {
      ad->requested_sample_rate = rate;
      cur = rate;
      changed = true;
    }
  }
  // Two cases end here without a notice: a live driver already at this rate returns false, and an
  // idle device that only stored the request returns true. A live driver that moves from 44100 to
  // 48000 goes on to the notice below; one that refuses returns false.
  if (cur == rate) return changed;
  if (!changed) return false;
  ad_notify_clients_int(ad, ch_sample_rate);
  return true;
}

bool ad_set_buffer_size(const std::shared_ptr<ad_cx_t>& ad, int frames) {
  if (!ad) return false;
  const int32_t old = ad_reported_buffer_size(ad);
  {
    rw_guard_t guard(ad->device_lock, true);
    acquire_lock(guard);
    ad->requested_buffer_size = frames;
    // On an idle device the request stays stored until the next buffer set is built, and its range
    // is checked there.
    if (!ad->started || !ad->driver || !ad->driver->initialised) return true;
  }
  // The guard's scope must have ended by now, since the restart takes the same lock as writer.
  const bool result = request_resync(ad);
  if (ad_reported_buffer_size(ad) != old) ad_notify_clients_int(ad, ch_buffer_size);
  return result;
}
