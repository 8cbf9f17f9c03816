// The WASAPI back-end's buffer sizes: an endpoint has none of its own, its streams run at a period
// of the shared audio engine, which IAudioClient3 reports and lets a stream choose within limits.
#include <windows.h>
#include <audioclient.h>

#include <algorithm>
#include <set>

#include "plug-in/win/audio_devices.win.wasapi.stream.h"
#include "shared/ipc/ch_flags.h"
#include "shared/lgr.h"

namespace wasapi {

namespace {
constexpr uint32_t area = lgr_area_audio;
constexpr int max_attempts = 5;
// Common sizes in frames that ad_buffer_sizes offers beside the engine's own values, each kept
// only if the engine's limits allow it.
constexpr int tried_sizes[] = {16, 32, 64, 128, 256, 512, 1024, 2048, 4096};

struct client_ref_t {
  IAudioClient3* p = nullptr;
  ~client_ref_t() {
    if (p) p->Release();
  }
};

// The periods of the started streams, read under the streams lock.
std::vector<int> running_periods(ad_cx_t& dev) {
  // Copied out so that the lock is gone before the caller acts on the values. An empty result
  // means that no stream is started, which ad_buffer_size and ad_set_buffer_size use as their
  // test.
  std::vector<int> periods;
  std::shared_lock lock(dev.streams_mutex);
  for (const auto& [callback, stream] : dev.streams)
    if (stream && stream->started) periods.push_back(stream->period);
  return periods;
}
}  // namespace

// Returns the engine's current period in frames, or 0 when it cannot be read. Each attempt
// activates a new client, because one that reported AUDCLNT_E_DEVICE_INVALIDATED stays unusable;
// any other error ends the loop at once.
uint32_t fetch_shared_engine_bs(const ad_cx_t& dev) {
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    client_ref_t client{activate_audio_client(dev)};
    if (!client.p) return 0;
    WAVEFORMATEX* format = nullptr;
    UINT32 period = 0;
    const HRESULT hr = client.p->GetCurrentSharedModeEnginePeriod(&format, &period);
    // The call allocates the format for its caller; it is freed before the result is judged, so no
    // path leaks it.
    if (format) ::CoTaskMemFree(format);
    if (SUCCEEDED(hr)) return period;
    if (hr != AUDCLNT_E_DEVICE_INVALIDATED) {
      lgr_err(area, "audio_devices.win.wasapi, fetch_shared_engine_bs, GetCurrentSharedModeEnginePeriod hresult: 0x%x",
              unsigned(hr));
      return 0;
    }
  }
  lgr_err(area,
          "audio_devices.win.wasapi, fetch_shared_engine_bs maximum number of retries(%d) with "
          "AUDCLNT_E_DEVICE_INVALIDATED reached. Giving up",
          max_attempts);
  return 0;
}

// Running streams win over the request, and the request over the engine. Started streams at 480
// and 128 give 128; with none started and a request of 256 the answer is 256, without asking the
// engine.
int ad_buffer_size(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return 0;
  const std::vector<int> periods = running_periods(*ad);
  if (!periods.empty()) return *std::min_element(periods.begin(), periods.end());  // the smallest when they differ
  if (const uint32_t requested = ad->requested_buffer_size) return int(requested);
  return int(fetch_shared_engine_bs(*ad));
}

std::vector<int> ad_buffer_sizes(const std::shared_ptr<ad_cx_t>& ad, double rate) {
  if (!ad) return {};
  // A rate of 0 stands for the device's own rate.
  if (rate == 0) rate = ad->sample_rate;
  std::set<int> sizes;
  bool known = false;
  if (client_ref_t client{activate_audio_client(*ad)}; client.p) {
    const WAVEFORMATEXTENSIBLE format = make_stream_format(ad->num_channels, rate);
    UINT32 def = 0, fundamental = 0, min = 0, max = 0;
    HRESULT hr = client.p->GetSharedModeEnginePeriod(&format.Format, &def, &fundamental, &min, &max);
    if (FAILED(hr)) {
      // The query is repeated once after the client properties are set. If setting them fails, hr
      // keeps the first error and the engine's values are left out.
      if (FAILED(set_client_properties(client.p))) {
        lgr_err(area, "audio_devices.win.wasapi, ad_buffer_sizes, b2 - GetSharedModeEnginePeriod hr: 0x%x", unsigned(hr));
      } else {
        hr = client.p->GetSharedModeEnginePeriod(&format.Format, &def, &fundamental, &min, &max);
        if (FAILED(hr))
          lgr_err(area, "audio_devices.win.wasapi, ad_buffer_sizes, b1 - GetSharedModeEnginePeriod hr: 0x%x", unsigned(hr));
      }
    }
    if (SUCCEEDED(hr)) {
      known = true;
      // With a default of 480, limits 128 to 480 and a fundamental of 32, the table adds 128 and
      // 256: 64 is below the minimum, 512 above the maximum. The set drops the duplicate 128 and
      // yields 128, 256, 480 in ascending order.
      sizes.insert({int(def), int(min), int(max)});
      // An engine that reports no fundamental period offers no sizes of the table.
      for (int m : tried_sizes)
        if (fundamental != 0 && uint32_t(m) >= min && uint32_t(m) <= max && (uint32_t(m) - min) % fundamental == 0)
          sizes.insert(m);
    }
  }
  // The size in use is listed even when the engine query failed or its limits exclude it.
  const int current = ad_buffer_size(ad);
  if (current != 0) sizes.insert(current);
  if (!known && current == 0) return {};
  return std::vector<int>(sizes.begin(), sizes.end());
}

// Rebuilds the device's streams at the requested period. A first look under the shared lock
// returns early when no started stream differs, so matching streams are not interrupted. It takes
// the streams lock itself: the caller must not hold it.
bool restart_streams(const std::shared_ptr<ad_cx_t>& ad) {
  const uint32_t requested = ad->requested_buffer_size;
  {
    std::shared_lock lock(ad->streams_mutex);
    const bool differs = std::any_of(ad->streams.begin(), ad->streams.end(), [&](const auto& entry) {
      return entry.second && entry.second->started && entry.second->period != int(requested);
    });
    if (requested == 0 || !differs) return true;
  }
  std::unique_lock lock(ad->streams_mutex);
  std::vector<audio_callback_it*> callbacks;
  // The keys are saved first, since clearing the map loses the record of which callbacks had
  // streams.
  for (const auto& [callback, stream] : ad->streams) callbacks.push_back(callback);
  ad->streams.clear();  // every stream stops and joins its threads here
  // Read again because another thread may have changed the request between the two locks; a 0 by
  // now falls back to the engine's period.
  const uint32_t wanted = ad->requested_buffer_size;
  const int period = int(wanted != 0 ? wanted : fetch_shared_engine_bs(*ad));
  bool all = true;
  for (audio_callback_it* callback : callbacks) {
    // A stream that cannot be prepared stays out of the map and makes the result false, while the
    // remaining callbacks are still served.
    auto stream = ad_prepare_stream(ad, callback, ad->sample_rate, period, ad->num_channels);
    if (stream)
      ad->streams.emplace(callback, std::move(stream));
    else
      all = false;
  }
  return all;
}

bool ad_set_buffer_size(const std::shared_ptr<ad_cx_t>& ad, uint32_t frames) {
  if (!ad) return false;
  // Compared in 64 bits so that a huge unsigned value cannot match a negative int. An unchanged
  // size succeeds without a notification.
  if (int64_t(frames) == ad_buffer_size(ad)) return true;
  // Stored before the restart, which reads the new size from here.
  ad->requested_buffer_size = frames;
  bool ok = false;
  if (!running_periods(*ad).empty()) {
    ok = restart_streams(ad);
  } else if (client_ref_t client{activate_audio_client(*ad)}; client.p) {
    set_client_properties(client.p);
    const WAVEFORMATEXTENSIBLE format = make_stream_format(ad->num_channels, ad->sample_rate);
    // A trial: the client is released when this branch ends, so no stream remains and only the
    // verdict is kept.
    const HRESULT hr = client.p->InitializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK, frames, &format.Format, nullptr);
    ok = SUCCEEDED(hr);
    if (!ok)
      lgr_err(area, "audio_devices.win.wasapi, ad_set_buffer_size, InitializeSharedAudioStream of %u frames hr: 0x%x", frames,
              unsigned(hr));
  }
  // Listeners are told after restart_streams has released the streams lock, so one that asks for
  // the buffer size can take it.
  if (ok)
    if (auto adm = ad->manager.lock())
      adm->subscribers.notify([&](audio_device_change_it* l) { l->audio_device_changed(adm, ad, ch_buffer_size); });
  return ok;
}

}  // namespace wasapi
