#pragma once
// The WASAPI back-end's streams: one shared-mode, event-driven IAudioClient3 stream per callback of
// an endpoint, with its stream thread (packets to and from planar float channels, the callback)
// and its buffer-change detecting thread (watches the engine's current period). Also the audio
// client helpers that the property and buffer-size operations share.
#include <windows.h>
#include <audioclient.h>
#include <mmreg.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"

namespace wasapi {

// One stream, owned by its endpoint's streams map. Built by ad_prepare_stream; its destruction
// stops the client and joins both threads, so it must not run on one of them.
struct ad_stream_cx_t {
  audio_callback_it* callback = nullptr;  // not owned
  std::weak_ptr<ad_cx_t> device;
  IAudioClient3* client = nullptr;                 // owned reference
  IAudioCaptureClient* capture_client = nullptr;  // capture endpoints only
  IAudioRenderClient* render_client = nullptr;    // render endpoints only
  HANDLE audio_event = nullptr;                    // auto-reset, set by the engine once per period
  HANDLE stream_stop_event = nullptr;
  HANDLE stream_thread = nullptr;
  HANDLE detector_stop_event = nullptr;
  HANDLE detecting_thread = nullptr;
  std::vector<float> samples;    // one packet, channel after channel
  std::vector<float*> channels;  // start of each channel in samples
  double sample_rate = 0;
  std::atomic<int> period{0};  // frames; the detecting thread stores the engine's new period
  int num_channels = 0;
  bool is_input = false;
  bool started = false;

  ad_stream_cx_t() = default;
  ad_stream_cx_t(const ad_stream_cx_t&) = delete;
  ad_stream_cx_t& operator=(const ad_stream_cx_t&) = delete;
  ~ad_stream_cx_t();
};

// A fresh IAudioClient3 of the endpoint (the caller releases it), or null.
IAudioClient3* activate_audio_client(const ad_cx_t& dev);
// The stream's client properties (raw category Other, format matching), without offload when the
// endpoint cannot offload; the HRESULT of the last call.
HRESULT set_client_properties(IAudioClient3* client);
// Planar 32-bit float, `channels` channels at `rate` (truncated), no channel mask.
WAVEFORMATEXTENSIBLE make_stream_format(int channels, double rate);
// A started stream of `callback` at `period` frames, or at the engine's current one when the engine
// refuses that period; empty (logged) when it cannot be made. `dev` is the endpoint's context.
std::shared_ptr<ad_stream_cx_t> ad_prepare_stream(const std::shared_ptr<ad_cx_t>& dev, audio_callback_it* callback,
                                                  double rate, int period, int channels);
// Stops every stream of the endpoint, outside the streams lock. Not from one of its stream threads.
void release_streams(ad_cx_t& dev);
// Posts to the manager's dispatch worker the notification of a changed period (0x18), sent when
// the manager and the endpoint still exist. [any thread] never blocks on the back-end.
void post_period_changed(const std::shared_ptr<adm_cx_t>& adm, const std::shared_ptr<ad_cx_t>& dev);

// [stream thread] one audio event: every queued capture packet to the callback, or the free part
// of the render buffer from it. Never allocates for packets up to the prepared period.
void ad_audio_process_input(ad_stream_cx_t& stream, const std::shared_ptr<ad_cx_t>& dev);
void ad_audio_process_output(ad_stream_cx_t& stream, const std::shared_ptr<ad_cx_t>& dev);
// [detecting thread] compares the engine's current period with the stream's and posts the change.
void ad_detect_buffer_size_change(const std::shared_ptr<ad_cx_t>& dev, ad_stream_cx_t& stream);
// The two thread bodies (CreateThread entry points; the argument is the stream).
DWORD WINAPI ad_audio_process_proc(void* stream);
DWORD WINAPI ad_buffer_change_detecting_thread(void* stream);

// The engine's current period in frames, 0 when it cannot be learnt.
uint32_t fetch_shared_engine_bs(const ad_cx_t& dev);
// Re-creates the started streams that run at another period than the requested one (every stream
// then); true when every stream came back. Not from one of the endpoint's stream threads.
bool restart_streams(const std::shared_ptr<ad_cx_t>& dev);

}  // namespace wasapi
