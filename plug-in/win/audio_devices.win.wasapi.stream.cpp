// The WASAPI back-end's streams: their preparation with the retries and the period fall-back,
// their destruction, and the start and stop of a callback's stream.
#include "plug-in/win/audio_devices.win.wasapi.stream.h"

#include <windows.h>
#include <audioclient.h>
#include <ksmedia.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "plug-in/win/audio_devices.win.wasapi.system.h"
#include "shared/ipc/ch_flags.h"
#include "shared/lgr.h"

namespace wasapi {

namespace {
constexpr uint32_t area = lgr_area_audio;
// Attempts 0 to 4 run in ad_prepare_stream; the sixth pass of its loop only logs and gives up.
constexpr int max_attempts = 5;

// Takes the pointer by reference and nulls it, so a member that was never obtained, or was
// released before, is skipped.
template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// One step of a preparation attempt: invalidated (start a new attempt), failed, or done.
enum class step_e { ok, invalidated, failed };

// Sorts a result by what the caller does next: only a lost device is worth a new attempt. FAILED
// tests the sign, so success codes other than S_OK also count as ok.
step_e step(HRESULT hr) {
  if (hr == AUDCLNT_E_DEVICE_INVALIDATED) return step_e::invalidated;
  return FAILED(hr) ? step_e::failed : step_e::ok;
}

// The refusals that are answered with a second initialisation at the engine's own period. Other
// failures end the preparation.
bool is_period_refusal(HRESULT hr) {
  return hr == AUDCLNT_E_INVALID_DEVICE_PERIOD || hr == AUDCLNT_E_ENGINE_PERIODICITY_LOCKED ||
         hr == AUDCLNT_E_ENGINE_FORMAT_LOCKED;
}

// The call also hands back a format allocated with CoTaskMemAlloc, which has to be freed here even
// though only the period is wanted.
HRESULT current_engine_period(IAudioClient3* client, UINT32* period) {
  WAVEFORMATEX* format = nullptr;
  const HRESULT hr = client->GetCurrentSharedModeEnginePeriod(&format, period);
  if (format) ::CoTaskMemFree(format);
  return hr;
}

// Unnamed, auto-reset and initially unset: one set wakes one wait and is consumed by it.
HANDLE new_event() { return ::CreateEventW(nullptr, FALSE, FALSE, nullptr); }

// Stops and joins one of the stream's threads.
void end_thread(HANDLE& thread, HANDLE stop) {
  // A preparation that failed early has no thread, and perhaps no stop event either, so nothing
  // may be set or waited for.
  if (!thread) return;
  ::SetEvent(stop);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  thread = nullptr;
}

// One attempt of ad_prepare_stream; `out` is set on success.
step_e prepare_attempt(const std::shared_ptr<ad_cx_t>& dev, audio_callback_it* callback, double rate, int period,
                       int channels, std::shared_ptr<ad_stream_cx_t>& out) {
  // Every handle and interface goes into the stream as soon as it is obtained. An early return
  // drops this only reference, and the destructor then cleans up whatever exists so far.
  auto stream = std::make_shared<ad_stream_cx_t>();
  stream->callback = callback;
  stream->device = dev;
  stream->is_input = dev->is_input;
  stream->client = activate_audio_client(*dev);
  if (!stream->client) return step_e::failed;
  IAudioClient3* client = stream->client;

  // Only a lost device matters here; with any other failure the stream goes on without these
  // properties.
  if (step(set_client_properties(client)) == step_e::invalidated) return step_e::invalidated;
  const WAVEFORMATEXTENSIBLE format = make_stream_format(channels, rate);
  const WAVEFORMATEX* wf = &format.Format;
  HRESULT hr = client->InitializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK, UINT32(period), wf, nullptr);
  if (step(hr) == step_e::invalidated) return step_e::invalidated;
  // The engine refused the asked period, so the stream takes the one the engine runs at now.
  if (FAILED(hr) && is_period_refusal(hr)) {
    UINT32 current = 0;
    hr = current_engine_period(client, &current);
    if (step(hr) == step_e::invalidated) return step_e::invalidated;
    if (FAILED(hr)) {
      lgr_err(area, "audio_devices.win.wasapi, ad_prepare_stream,3 GetCurrentSharedModeEnginePeriod failed hr: 0x%x",
              unsigned(hr));
      return step_e::failed;
    }
    // Replaces a pending request with the period really obtained, so 128 becomes 480 when the
    // engine runs at 480. A request of 0 stays 0. A failed exchange reloads the value, and the
    // loop tests it again.
    uint32_t requested = dev->requested_buffer_size.load();
    while (requested != 0 && !dev->requested_buffer_size.compare_exchange_weak(requested, current)) {
    }
    period = int(current);
    hr = client->InitializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK, current, wf, nullptr);
    if (step(hr) == step_e::invalidated) return step_e::invalidated;
    if (FAILED(hr)) {
      lgr_err(area, "audio_devices.win.wasapi, ad_prepare_stream,2 InitializeSharedAudioStream failed hr: 0x%x",
              unsigned(hr));
      return step_e::failed;
    }
  } else if (FAILED(hr)) {
    lgr_err(area, "audio_devices.win.wasapi, ad_prepare_stream,1 InitializeSharedAudioStream failed hr: 0x%x",
            unsigned(hr));
    return step_e::failed;
  }
  // Stores what the engine reports rather than what was asked; ad_start compares the two. If the
  // query fails, the asked or fall-back period stands.
  if (UINT32 running = 0; SUCCEEDED(current_engine_period(client, &running))) period = int(running);

  // All three events must exist before the client and the threads are given them below.
  stream->audio_event = new_event();
  stream->stream_stop_event = new_event();
  stream->detector_stop_event = new_event();
  if (!stream->audio_event || !stream->stream_stop_event || !stream->detector_stop_event) {
    lgr_err(area, "audio_devices.win.wasapi, ad_prepare_stream, CreateEventW failed, GetLastError: %u",
            unsigned(::GetLastError()));
    return step_e::failed;
  }
  // An event-driven client needs its event handle before Start, which fails without one.
  hr = client->SetEventHandle(stream->audio_event);
  if (step(hr) == step_e::invalidated) return step_e::invalidated;
  if (FAILED(hr)) {
    lgr_err(area, "audio_devices.win.wasapi, ad_prepare_stream, SetEventHandle failed hr: 0x%x", unsigned(hr));
    return step_e::failed;
  }
  if (stream->is_input)
    hr = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&stream->capture_client));
  else
    hr = client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&stream->render_client));
  if (step(hr) == step_e::invalidated) return step_e::invalidated;
  if (FAILED(hr)) {
    lgr_err(area,
            stream->is_input ? "audio_devices.win.wasapi, ad_prepare_stream, GetService, IAudioCaptureClient failed hr: 0x%x"
                             : "audio_devices.win.wasapi, ad_prepare_stream, GetService, IAudioRenderClient failed hr: 0x%x",
            unsigned(hr));
    return step_e::failed;
  }

  // Room for one period of every channel before the threads can see an event.
  stream->samples.reserve(size_t(period > 0 ? period : 0) * size_t(channels > 0 ? channels : 0));
  stream->channels.reserve(size_t(channels > 0 ? channels : 0));
  // These fields are set before the threads exist, because the threads read them without a lock.
  stream->sample_rate = rate;
  stream->period = period;
  stream->num_channels = channels;

  // The thread gets a bare pointer and holds no share in the stream. That works because the
  // destructor joins the thread before the memory goes.
  stream->stream_thread = ::CreateThread(nullptr, 0, ad_audio_process_proc, stream.get(), 0, nullptr);
  if (!stream->stream_thread) {
    lgr_err(area, "audio_devices.win.wasapi, ad_prepare_stream, CreateThread failed, GetLastError: %u",
            unsigned(::GetLastError()));
    return step_e::failed;
  }
  stream->detecting_thread = ::CreateThread(nullptr, 0, ad_buffer_change_detecting_thread, stream.get(), 0, nullptr);
  if (!stream->detecting_thread) {
    lgr_err(area, "audio_devices.win.wasapi, ad_buffer_change_detecting_thread, CreateThread failed, GetLastError: %u",
            unsigned(::GetLastError()));
    return step_e::failed;  // the destruction joins the stream thread
  }

  // Started last, when both threads are waiting or about to, so the first period finds its reader
  // or writer.
  hr = client->Start();
  if (step(hr) == step_e::invalidated) return step_e::invalidated;
  if (FAILED(hr)) {
    lgr_err(area, "audio_devices.win.wasapi, ad_prepare_stream, Start failed hr: 0x%x", unsigned(hr));
    return step_e::failed;
  }
  // Tells the destructor that there is a running client to stop.
  stream->started = true;
  // The latency comes in units of 100 ns and is kept in frames: 100000 units are 10 ms, which is
  // 480 frames at 48000 Hz. It stays 0 when the query fails. The field belongs to the endpoint, so
  // the stream prepared last sets it.
  dev->latency = 0;
  if (REFERENCE_TIME latency = 0; SUCCEEDED(client->GetStreamLatency(&latency)))
    dev->latency = int(double(latency) * 1e-7 * rate);
  out = std::move(stream);
  return step_e::ok;
}
}  // namespace

// The order matters: the client stops first, then both threads are joined, and only then are the
// interfaces and events they use released.
ad_stream_cx_t::~ad_stream_cx_t() {
  if (started && client) client->Stop();
  end_thread(stream_thread, stream_stop_event);
  end_thread(detecting_thread, detector_stop_event);
  release(client);
  release(capture_client);
  release(render_client);
  for (HANDLE* h : {&audio_event, &stream_stop_event, &detector_stop_event})
    if (*h) ::CloseHandle(*h), *h = nullptr;
}

// A stream thread locks its weak device pointer while it works. If that turns out to be the last
// reference, the endpoint is destroyed on that very thread, where joining would wait forever.
// Thread ids reveal this case.
ad_cx_t::~ad_cx_t() {
  const DWORD self = ::GetCurrentThreadId();
  const bool on_own_thread = std::any_of(streams.begin(), streams.end(), [&](const auto& entry) {
    const ad_stream_cx_t* s = entry.second.get();
    return s && ((s->stream_thread && ::GetThreadId(s->stream_thread) == self) ||
                 (s->detecting_thread && ::GetThreadId(s->detecting_thread) == self));
  });
  if (!on_own_thread) return;  // the map's destruction stops and joins them here
  // A thread cannot join itself: the streams stop on a thread of their own once this event is done.
  auto* left = new std::map<audio_callback_it*, std::shared_ptr<ad_stream_cx_t>>(std::move(streams));
  // Creating a thread can throw, and an exception must not leave a destructor. The map is then not
  // deleted, and its threads find their endpoint gone at each event.
  try {
    std::thread([left] { delete left; }).detach();
  } catch (const std::exception& e) {
    lgr_err(area | lgr_area_exception, "audio_devices.win.wasapi, ~ad_cx_t, streams left running: %s", e.what());
  }
}

IAudioClient3* activate_audio_client(const ad_cx_t& dev) {
  IMMDevice* device = get_mm_device(dev);
  if (!device) return nullptr;
  IAudioClient3* client = nullptr;
  const HRESULT hr = device->Activate(__uuidof(IAudioClient3), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
  // The activated client holds what it needs, so the device reference is given back on success and
  // failure alike.
  device->Release();
  if (FAILED(hr) || !client) {
    lgr_err(area, "audio_devices.win.wasapi, activate_audio_client, Activate failed hr: 0x%x", unsigned(hr));
    return nullptr;
  }
  return client;
}

// Asks for offload first and repeats the call without it only when the endpoint reports that it
// cannot offload.
HRESULT set_client_properties(IAudioClient3* client) {
  AudioClientProperties properties{};
  properties.cbSize = sizeof properties;
  properties.bIsOffload = TRUE;
  properties.eCategory = AudioCategory_Other;
  properties.Options = AUDCLNT_STREAMOPTIONS_MATCH_FORMAT;
  HRESULT hr = client->SetClientProperties(&properties);
  if (hr == AUDCLNT_E_ENDPOINT_OFFLOAD_NOT_CAPABLE) {
    properties.bIsOffload = FALSE;
    hr = client->SetClientProperties(&properties);
  }
  return hr;
}

// Each sample takes 4 bytes: 2 channels at 48000 Hz give a block of 8 bytes and 384000 bytes per
// second. A fractional rate is cut, so 44100.5 becomes 44100.
WAVEFORMATEXTENSIBLE make_stream_format(int channels, double rate) {
  WAVEFORMATEXTENSIBLE f{};
  const DWORD r = static_cast<DWORD>(rate);
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = static_cast<WORD>(channels);
  f.Format.nSamplesPerSec = r;
  f.Format.nAvgBytesPerSec = static_cast<DWORD>(channels) * r * 4;
  f.Format.nBlockAlign = static_cast<WORD>(channels * 4);
  f.Format.wBitsPerSample = 32;
  // The bytes that follow the basic WAVEFORMATEX: 2 for the valid bits, 4 for the channel mask and
  // 16 for the subformat GUID.
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = 32;
  f.dwChannelMask = 0;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  return f;
}

std::shared_ptr<ad_stream_cx_t> ad_prepare_stream(const std::shared_ptr<ad_cx_t>& dev, audio_callback_it* callback,
                                                  double rate, int period, int channels) {
  // An invalidated client cannot be used again, so each attempt activates a new one and starts
  // from the period first asked for. Only invalidation repeats the loop.
  for (int attempt = 0;; ++attempt) {
    if (attempt == max_attempts) {
      lgr_err(area,
              "audio_devices.win.wasapi, ad_prepare_stream maximum number of retries(%d) with "
              "AUDCLNT_E_DEVICE_INVALIDATED reached. Giving up",
              max_attempts);
      return {};
    }
    std::shared_ptr<ad_stream_cx_t> stream;
    const step_e result = prepare_attempt(dev, callback, rate, period, channels, stream);
    if (result == step_e::ok) return stream;
    if (result == step_e::failed) return {};
  }
}

void post_period_changed(const std::shared_ptr<adm_cx_t>& adm, const std::shared_ptr<ad_cx_t>& dev) {
  if (!adm) return;
  // The queued task holds weak pointers, so a waiting notification keeps neither the manager nor
  // the endpoint alive.
  std::weak_ptr<adm_cx_t> weak_adm = adm;
  std::weak_ptr<ad_cx_t> weak_dev = dev;
  try {
    adm->dispatch->post([weak_adm, weak_dev] {
      auto m = weak_adm.lock();
      auto d = weak_dev.lock();
      if (!m || !d) return;
      m->subscribers.notify(
          [&](audio_device_change_it* l) { l->audio_device_changed(m, d, ch_buffer_size | ch_buffer_sizes); });
    });
  } catch (const std::exception& e) {
    lgr_err(area | lgr_area_exception, "audio_devices.win.wasapi, post_period_changed: %s", e.what());
  }
}

// Preparation runs without the mutex, so the callback is looked up twice: here to refuse a
// repeated start early, and at the emplace to settle two starts that overlap.
bool ad_start(const std::shared_ptr<ad_cx_t>& ad, audio_callback_it* callback) {
  if (!ad || !callback) return false;
  {
    std::shared_lock lock(ad->streams_mutex);
    if (ad->streams.count(callback)) {
      lgr_err(area, "audio_devices.win.wasapi, ad_start - device is started already");
      return false;
    }
  }
  const double rate = ad->sample_rate.load();
  const int asked = ad_buffer_size(ad);
  auto stream = ad_prepare_stream(ad, callback, rate, asked, ad->num_channels.load());
  if (!stream) return false;
  {
    std::unique_lock lock(ad->streams_mutex);
    if (!ad->streams.emplace(callback, stream).second) {
      lock.unlock();
      return false;  // another start of this callback won; the new stream stops here
    }
  }
  // Tells subscribers when the engine runs at another period, for instance 480 frames where 128
  // were asked.
  if (stream->period != asked) post_period_changed(ad->manager.lock(), ad);
  return true;
}

// An unknown callback is ignored. The stream leaves the map under the lock but is destroyed after
// it, since the joins may wait for a callback still in progress. Calling this from one of the
// stream's own threads would wait for itself.
void ad_stop_sync(const std::shared_ptr<ad_cx_t>& ad, audio_callback_it* callback) {
  if (!ad) return;
  std::shared_ptr<ad_stream_cx_t> stream;
  {
    std::unique_lock lock(ad->streams_mutex);
    auto it = ad->streams.find(callback);
    if (it == ad->streams.end()) return;
    stream = std::move(it->second);
    ad->streams.erase(it);
  }
  stream.reset();  // stops the client and joins its threads, outside the lock
}

void release_streams(ad_cx_t& dev) {
  // Declared outside the locked block, so the streams swapped into it are stopped and joined after
  // the mutex is free.
  std::map<audio_callback_it*, std::shared_ptr<ad_stream_cx_t>> old;
  {
    std::unique_lock lock(dev.streams_mutex);
    old.swap(dev.streams);
  }
}

}  // namespace wasapi
