// The two threads of a WASAPI stream: the stream thread, woken by the engine once per period,
// which moves packets between the endpoint's buffer and planar float channels around the callback;
// and the buffer-change detecting thread, which watches the engine's current period.
#include <windows.h>
#include <audioclient.h>

#include <atomic>
#include <exception>
#include <string>

#include "plug-in/win/audio_devices.win.wasapi.stream.h"
#include "plug-in/win/audio_devices.win.wasapi.system.h"
#include "shared/lgr.h"
#include "shared/threading_utils.h"

namespace wasapi {

namespace {
constexpr uint32_t area = lgr_area_audio;
constexpr DWORD detector_interval_ms = 2000;
// A wait that fails once usually fails for good (a handle closed under the thread): the thread
// waits longer after each failure in a row and ends its stream after the last one, instead of
// spinning and flooding the log.
constexpr int failed_waits_limit = 8;
constexpr DWORD failed_wait_backoff_ms[failed_waits_limit] = {1, 2, 5, 10, 20, 50, 100, 200};

// After a failed wait: false when the thread is to end.
bool back_off(int& failures, const char* thread) {
  if (failures >= failed_waits_limit) {
    lgr_err(area, "audio_devices.win.wasapi, %s - %d waits failed in a row, the stream ends", thread, failures);
    return false;
  }
  ::Sleep(failed_wait_backoff_ms[failures++]);
  return true;
}

// The first GetBuffer failure of each direction in this process; later ones are not logged.
std::atomic<HRESULT> g_input_failure{S_OK};
std::atomic<HRESULT> g_output_failure{S_OK};

void log_first_failure(std::atomic<HRESULT>& first, HRESULT hr, const char* text) {
  HRESULT none = S_OK;
  if (first.compare_exchange_strong(none, hr)) lgr_err(area, text, unsigned(hr));
}

// Lays out `frames` zeroed samples of every channel; no allocation up to the prepared period.
void size_channels(ad_stream_cx_t& s, UINT32 frames) {
  const size_t channels = size_t(s.num_channels > 0 ? s.num_channels : 0);
  s.samples.assign(channels * frames, 0.0f);
  s.channels.resize(channels);
  for (size_t c = 0; c < channels; ++c) s.channels[c] = s.samples.data() + c * frames;
}

// Names the thread after the endpoint and joins the "Pro Audio" task for its lifetime.
class stream_thread_scope_t {
 public:
  stream_thread_scope_t(const char* prefix, const ad_stream_cx_t& s) {
    std::string name = prefix;
    if (auto dev = s.device.lock()) {
      std::shared_lock lock(dev->name_mutex);
      name += dev->name;
    }
    shared::set_thread_name(name);
    DWORD index = 0;
    m_task = system().mmcss_join(L"Pro Audio", &index);
  }
  ~stream_thread_scope_t() {
    if (m_task) system().mmcss_leave(m_task);
  }
  stream_thread_scope_t(const stream_thread_scope_t&) = delete;
  stream_thread_scope_t& operator=(const stream_thread_scope_t&) = delete;

 private:
  HANDLE m_task = nullptr;
};

// Runs `fn`; what it throws is logged (when `log`) and answered with true. Thread bodies and the
// callback's events go through here, so no exception leaves a thread of the back-end.
template <typename F>
bool threw(const char* where, F&& fn, bool log = true) {
  try {
    fn();
    return false;
  } catch (const std::exception& e) {
    if (log) lgr_err(area | lgr_area_exception, "audio_devices.win.wasapi, %s, exception: %s", where, e.what());
  } catch (...) {
    if (log) lgr_err(area | lgr_area_exception, "audio_devices.win.wasapi, %s, unknown exception", where);
  }
  return true;
}

// One event of the stream thread; an exception of the callback is logged once per stream.
void process_event(ad_stream_cx_t& s, bool& logged) {
  const bool failed = threw(
      "ad_audio_process_proc",
      [&] {
        auto dev = s.device.lock();
        if (!dev) return;
        if (s.is_input)
          ad_audio_process_input(s, dev);
        else
          ad_audio_process_output(s, dev);
      },
      !logged);
  logged = logged || failed;
}
}  // namespace

void ad_audio_process_input(ad_stream_cx_t& s, const std::shared_ptr<ad_cx_t>& dev) {
  UINT32 frames = 0;
  if (FAILED(s.capture_client->GetNextPacketSize(&frames))) return;
  const int channels = s.num_channels;
  audio_callback_cx_t cx;
  cx.num_inputs = channels;
  cx.device = dev;
  while (frames > 0) {
    BYTE* data = nullptr;
    DWORD flags = 0;
    UINT64 position = 0, counter = 0;
    const HRESULT hr = s.capture_client->GetBuffer(&data, &frames, &flags, &position, &counter);
    if (FAILED(hr)) {
      log_first_failure(g_input_failure, hr, "audio_devices.win.wasapi, ad_audio_process_input, GetBuffer, hr: 0x%x");
      return;
    }
    size_channels(s, frames);
    const float* words = reinterpret_cast<const float*>(data);
    if (words)
      for (int c = 0; c < channels; ++c) {
        float* to = s.channels[size_t(c)];
        for (UINT32 k = 0; k < frames; ++k) to[k] = words[size_t(k) * size_t(channels) + size_t(c)];
      }
    s.capture_client->ReleaseBuffer(frames);
    cx.inputs = channels > 0 ? s.channels.data() : nullptr;
    cx.frames = int(frames);
    s.callback->process_block(&cx);
    if (FAILED(s.capture_client->GetNextPacketSize(&frames))) return;
  }
}

void ad_audio_process_output(ad_stream_cx_t& s, const std::shared_ptr<ad_cx_t>& dev) {
  UINT32 size = 0, padding = 0;
  if (FAILED(s.client->GetBufferSize(&size)) || FAILED(s.client->GetCurrentPadding(&padding))) return;
  const UINT32 frames = size > padding ? size - padding : 0;
  const int channels = s.num_channels;
  size_channels(s, frames);
  audio_callback_cx_t cx;
  cx.outputs = channels > 0 ? s.channels.data() : nullptr;
  cx.num_outputs = channels;
  cx.frames = int(frames);
  cx.device = dev;
  s.callback->process_block(&cx);
  BYTE* data = nullptr;
  const HRESULT hr = s.render_client->GetBuffer(frames, &data);
  if (FAILED(hr)) {
    log_first_failure(g_output_failure, hr, "audio_devices.win.wasapi, ad_audio_process_output, GetBuffer, hr: 0x%x");
    return;
  }
  float* words = reinterpret_cast<float*>(data);
  if (words)
    for (int c = 0; c < channels; ++c) {
      const float* from = s.channels[size_t(c)];
      for (UINT32 k = 0; k < frames; ++k) words[size_t(k) * size_t(channels) + size_t(c)] = from[k];
    }
  s.render_client->ReleaseBuffer(frames, 0);
}

DWORD WINAPI ad_audio_process_proc(void* arg) {
  auto& s = *static_cast<ad_stream_cx_t*>(arg);
  threw("ad_audio_process_proc", [&] {
    stream_thread_scope_t scope("ad_audio_process_thread: ", s);
    const HANDLE events[2] = {s.stream_stop_event, s.audio_event};
    bool logged = false;
    int failures = 0;
    for (;;) {
      const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0) break;
      if (woke == WAIT_OBJECT_0 + 1) {
        failures = 0;
        process_event(s, logged);
        continue;
      }
      if (failures == 0)
        lgr_err(area,
                "audio_devices.win.wasapi, ad_audio_process_proc - WaitForMultipleObjects failed with code: %x, "
                "GetLastError: %d",
                unsigned(woke), int(::GetLastError()));
      if (!back_off(failures, "ad_audio_process_proc")) break;
    }
  });
  return 0;
}

void ad_detect_buffer_size_change(const std::shared_ptr<ad_cx_t>& dev, ad_stream_cx_t& s) {
  WAVEFORMATEX* format = nullptr;
  UINT32 period = 0;
  const HRESULT hr = s.client->GetCurrentSharedModeEnginePeriod(&format, &period);
  if (format) ::CoTaskMemFree(format);
  if (FAILED(hr) || int(period) == s.period) return;
  s.period = int(period);
  post_period_changed(dev->manager.lock(), dev);
}

DWORD WINAPI ad_buffer_change_detecting_thread(void* arg) {
  auto& s = *static_cast<ad_stream_cx_t*>(arg);
  threw("ad_buffer_change_detecting_thread", [&] {
    stream_thread_scope_t scope("ad_buffer_change_detecting_thread: ", s);
    int failures = 0;
    for (;;) {
      const DWORD woke = ::WaitForSingleObject(s.detector_stop_event, detector_interval_ms);
      if (woke == WAIT_OBJECT_0) break;
      if (woke == WAIT_TIMEOUT) {
        failures = 0;
        threw("ad_buffer_change_detecting_thread", [&] {
          if (auto dev = s.device.lock()) ad_detect_buffer_size_change(dev, s);
        });
        continue;
      }
      if (failures == 0)
        lgr_err(area,
                "audio_devices.win.wasapi, ad_buffer_change_detecting_thread - WaitForSingleObject failed with code: %x, "
                "GetLastError: %d",
                unsigned(woke), int(::GetLastError()));
      if (!back_off(failures, "ad_buffer_change_detecting_thread")) break;
    }
  });
  return 0;
}

}  // namespace wasapi
