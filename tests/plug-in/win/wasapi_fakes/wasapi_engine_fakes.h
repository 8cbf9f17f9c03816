/*
 * Lets client code run a whole shared-mode stream in memory. Activation makes a client,
 * initialising it fixes its period and channel count, and only then can it start or hand out a
 * render or capture service. Rendered samples collect in the engine, and captured ones come from
 * packets queued there by the test. Scriptable calls first ask the engine for an answer, which
 * also counts them. Clients are listed in the engine while they live, so a tick can reach the
 * started ones. One mutex guards the engine's lists and records, another the clock; the clock
 * takes the first while holding the second.
 */
#pragma once
// A fake shared audio engine of one endpoint: its IAudioClient3 objects (scripted per call), their
// render and capture clients (packet queue, padding), and the events of the started streams, set
// once per period by a clock thread or when the test says. Real COM objects with thread-safe
// reference counts; every object holds the engine, so it outlives them.
#include <windows.h>
#include <audioclient.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/plug-in/win/thread_names.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_fakes.h"

namespace wasapi_fakes {

using ::current_thread_name;

// The calls whose answers a test can script.
enum class call_e {
  set_client_properties,
  get_shared_mode_engine_period,
  get_current_shared_mode_engine_period,
  initialize_shared_audio_stream,
  set_event_handle,
  get_service,
  start,
  get_stream_latency,
};

// One attempt to initialise a stream, refused ones included; hr is the answer the caller got.
struct init_record_t {
  uint32_t period;
  uint32_t rate;
  uint16_t channels;
  HRESULT hr;
  // The client properties last set on that client (none: never set).
  std::optional<AudioClientProperties> properties;
};

// The engine keeps only pointers to clients here. Its methods that need the full type are defined
// after the class.
class client3_t;

// Has to be owned by a shared_ptr, because activation hands each new client a shared reference
// made from this object.
class engine_t final : public client_source_it, public std::enable_shared_from_this<engine_t> {
 public:
  // The engine's periods in frames; a stream initialised at a period makes it the current one.
  std::atomic<uint32_t> default_period{480}, fundamental_period{32}, min_period{128}, max_period{1024},
      current_period{480};
  std::atomic<int64_t> latency_hns{100000};  // GetStreamLatency: 10 ms
  // Besides answering IsOffloadCapable, this decides whether SetClientProperties accepts a request
  // for offload.
  std::atomic<bool> offload_capable{false};
  std::atomic<uint32_t> padding{0};        // GetCurrentPadding of every client
  std::atomic<uint32_t> buffer_frames{0};  // GetBufferSize; 0: the client's period
  std::atomic<bool> repeat_packets{false};  // a released capture packet stays queued for rearm (benchmarks)
  std::atomic<bool> record_render{true};    // keep what render clients write
  std::atomic<uint32_t> period_query_rate{0};  // the format rate of the latest GetSharedModeEnginePeriod

  // The clock thread uses the members and must be joined before they go; destroying a std::thread
  // that is still joinable ends the process.
  ~engine_t() override { stop_clock(); }

  HRESULT activate_client3(REFIID iid, void** out) override;

  // The next `answers` of call `c`, one per call; S_OK lets a call run as usual.
  void script(call_e c, std::vector<HRESULT> answers) {
    std::lock_guard lock(m_mutex);
    auto& q = m_script[c];
    // Answers are added behind those still waiting. After script(start, {S_OK, E_FAIL}) the first
    // Start runs, the second fails and the third runs again.
    q.insert(q.end(), answers.begin(), answers.end());
  }
  // Called at the top of each scriptable method. The call is counted whatever the answer, so
  // calls() includes the failed ones; with nothing queued the answer is S_OK.
  HRESULT scripted(call_e c) {
    std::lock_guard lock(m_mutex);
    ++m_calls[c];
    auto& q = m_script[c];
    if (q.empty()) return S_OK;
    const HRESULT hr = q.front();
    q.pop_front();
    return hr;
  }
  int calls(call_e c) {
    std::lock_guard lock(m_mutex);
    // A call that was never made reads as 0, as the map creates its entry here.
    return m_calls[c];
  }
  void record_init(const init_record_t& r) {
    std::lock_guard lock(m_mutex);
    m_inits.push_back(r);
  }
  std::vector<init_record_t> inits() {
    std::lock_guard lock(m_mutex);
    return m_inits;
  }
  // The thread names of the GetCurrentSharedModeEnginePeriod callers, one per thread.
  void record_period_caller() {
    const auto id = ::GetCurrentThreadId();
    std::lock_guard lock(m_mutex);
    // Has to run on the caller's own thread. The name is taken at that thread's first call, so a
    // later renaming does not show.
    if (!m_period_callers.count(id)) m_period_callers[id] = current_thread_name();
  }
  std::vector<std::string> period_callers() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    // The order is that of the thread ids, not of the calls, and two threads with the same name
    // give two entries.
    for (const auto& [id, name] : m_period_callers) names.push_back(name);
    return names;
  }

  // Capture packets, interleaved 32-bit float, handed out in order.
  void queue_packet(std::vector<float> words, uint32_t frames) {
    // The frame count comes along with the words because the engine does not know the channel
    // count.
    std::lock_guard lock(m_mutex);
    m_packets.push_back({std::move(words), frames});
  }
  // With repeat_packets: the released front packet comes again after this call.
  void rearm() {
    std::lock_guard lock(m_mutex);
    m_front_taken = false;
  }
  // [capture client] the front packet's frames, 0 without one.
  uint32_t front_frames() {
    std::lock_guard lock(m_mutex);
    // A packet released in repeat mode is still in the queue but counts as 0 frames until rearm().
    return m_packets.empty() || m_front_taken ? 0 : m_packets.front().frames;
  }
  // The pointer is used after the lock is released. It holds until the packet is popped, since
  // adding to the back of a deque does not move the packets already in it.
  float* front_words() {
    std::lock_guard lock(m_mutex);
    return m_packets.empty() ? nullptr : m_packets.front().words.data();
  }
  void pop_packet() {
    std::lock_guard lock(m_mutex);
    // In repeat mode the packet is only marked as taken, so the same words can be handed out
    // again. Otherwise it is dropped, and an empty queue is left alone.
    if (repeat_packets)
      m_front_taken = true;
    else if (!m_packets.empty())
      m_packets.pop_front();
  }
  void append_rendered(const float* words, size_t count) {
    // With recording off nothing is copied, so a long run does not make the record grow.
    if (!record_render) return;
    std::lock_guard lock(m_mutex);
    m_rendered.insert(m_rendered.end(), words, words + count);
  }

  // The started clients and their events.
  void add_client(client3_t* c) {
    // The list does not own the clients. They own the engine, so owning them in turn would keep
    // both alive for ever.
    std::lock_guard lock(m_mutex);
    m_clients.push_back(c);
  }
  void remove_client(client3_t* c) {
    // Takes the same lock as tick(), so a client being destroyed waits for a running tick and is
    // not reached by later ones.
    std::lock_guard lock(m_mutex);
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), c), m_clients.end());
  }
  int started_clients();
  // Sets the event of every started client once.
  void tick();
  // A clock thread that ticks once per current period at `rate`.
  void run_clock(double rate = 48000) {
    // An earlier clock has to be joined first, since assigning to a std::thread that is still
    // joinable ends the process.
    stop_clock();
    m_clock_running = true;
    m_clock = std::thread([this, rate] {
      std::unique_lock lock(m_clock_mutex);
      while (m_clock_running) {
        // Worked out anew each round, so a stream initialised at another period changes the pace
        // from the next wait on. At 48000, 480 frames give 10000 microseconds and 128 give 2666.
        const auto wait = std::chrono::microseconds(int64_t(current_period * 1e6 / rate));
        // True only when the clock is to stop; a timeout goes on to the tick, and a spurious
        // wake-up just waits on.
        if (m_clock_cv.wait_for(lock, wait, [&] { return !m_clock_running; })) break;
        tick();
      }
    });
  }
  void stop_clock() {
    {
      std::lock_guard lock(m_clock_mutex);
      // Changed under the lock, so the clock cannot miss the wake-up between testing the flag and
      // going to sleep.
      m_clock_running = false;
    }
    m_clock_cv.notify_all();
    // Makes a stop without a running clock, or a second stop, do nothing. The clock thread itself
    // must not get here, as it would be joining itself.
    if (m_clock.joinable()) m_clock.join();
  }

 private:
  struct packet_t {
    std::vector<float> words;
    uint32_t frames;
  };
  std::mutex m_mutex;
  std::map<call_e, std::deque<HRESULT>> m_script;
  std::map<call_e, int> m_calls;
  std::vector<init_record_t> m_inits;
  std::map<DWORD, std::string> m_period_callers;
  std::deque<packet_t> m_packets;
  // Used in repeat mode only: the front packet was released and waits for rearm().
  bool m_front_taken = false;
  std::vector<float> m_rendered;
  std::vector<client3_t*> m_clients;
  std::thread m_clock;
  std::mutex m_clock_mutex;
  std::condition_variable m_clock_cv;
  bool m_clock_running = false;

 public:
  std::vector<float> rendered() {
    std::lock_guard lock(m_mutex);
    return m_rendered;
  }
};

// QueryInterface of an object with one interface besides IUnknown.
template <typename I, typename T>
HRESULT query_one(T* self, REFIID iid, void** out) {
  // A refused interface also clears the caller's pointer, as COM requires.
  if (iid != __uuidof(IUnknown) && iid != __uuidof(I)) return *out = nullptr, E_NOINTERFACE;
  *out = static_cast<I*>(self);
  // This reference belongs to the caller, who has to release it.
  self->add_ref();
  return S_OK;
}

class client3_t final : public IAudioClient3, public com_object_t<client3_t> {
 public:
  // The client is listed before it has a period or an event. A tick that comes early passes over
  // it, because it is not started.
  explicit client3_t(std::shared_ptr<engine_t> engine) : m_engine(std::move(engine)) { m_engine->add_client(this); }
  ~client3_t() override { m_engine->remove_client(this); }

  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The three audio client interfaces derive from one another in a single line, so one pointer
    // serves for each of them and for IUnknown.
    if (iid != __uuidof(IUnknown) && iid != __uuidof(IAudioClient) && iid != __uuidof(IAudioClient2) &&
        iid != __uuidof(IAudioClient3))
      return *out = nullptr, E_NOINTERFACE;
    *out = static_cast<IAudioClient3*>(this);
    add_ref();
    return S_OK;
  }
  // IAudioClient
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD, REFERENCE_TIME, REFERENCE_TIME, const WAVEFORMATEX*,
                                       LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    const uint32_t b = m_engine->buffer_frames;
    // The engine's setting wins when it is not 0. Otherwise the size is the client's own period,
    // which is 0 until it is initialised.
    return *frames = b ? b : m_period, S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
    // Only a failure ends the call here; a scripted success code lets it run as usual. The other
    // scripted methods do the same.
    if (HRESULT hr = m_engine->scripted(call_e::get_stream_latency); FAILED(hr)) return hr;
    return *latency = m_engine->latency_hns, S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* padding) override {
    UINT32 size = 0;
    GetBufferSize(&size);
    // Limited to the buffer size, so free space worked out as size minus padding cannot go below
    // zero: a padding of 2000 on a buffer of 480 reads as 480.
    return *padding = std::min<uint32_t>(m_engine->padding, size), S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX** closest) override {
    if (closest) *closest = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Start() override {
    if (HRESULT hr = m_engine->scripted(call_e::start); FAILED(hr)) return hr;
    // A scripted failure comes before this check, so a test can make Start fail in any state.
    if (!m_initialised) return AUDCLNT_E_NOT_INITIALIZED;
    m_started = true;
    return S_OK;
  }
  // The event handle, the period and the initialised state stay, so the stream can be started
  // again.
  HRESULT STDMETHODCALLTYPE Stop() override { return m_started = false, S_OK; }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
    if (HRESULT hr = m_engine->scripted(call_e::set_event_handle); FAILED(hr)) return hr;
    // The handle is only borrowed and is not closed here. It is atomic because a tick on the clock
    // thread reads it.
    return m_event = event, S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override;
  // IAudioClient2
  HRESULT STDMETHODCALLTYPE IsOffloadCapable(AUDIO_STREAM_CATEGORY, WINBOOL* capable) override {
    return *capable = m_engine->offload_capable, S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetClientProperties(const AudioClientProperties* p) override {
    if (HRESULT hr = m_engine->scripted(call_e::set_client_properties); FAILED(hr)) return hr;
    if (!p || p->cbSize != sizeof(AudioClientProperties)) return E_INVALIDARG;
    if (p->bIsOffload && !m_engine->offload_capable) return AUDCLNT_E_ENDPOINT_OFFLOAD_NOT_CAPABLE;
    // Stored only after the checks, so a refused call leaves the earlier properties in force for
    // the next initialisation record.
    m_properties = *p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSizeLimits(const WAVEFORMATEX*, WINBOOL, REFERENCE_TIME*, REFERENCE_TIME*) override {
    return E_NOTIMPL;
  }
  // IAudioClient3
  HRESULT STDMETHODCALLTYPE GetSharedModeEnginePeriod(const WAVEFORMATEX* format, UINT32* def, UINT32* fundamental,
                                                      UINT32* min, UINT32* max) override {
    if (HRESULT hr = m_engine->scripted(call_e::get_shared_mode_engine_period); FAILED(hr)) return hr;
    // Noted only when no failure was scripted. The periods returned do not depend on this rate.
    m_engine->period_query_rate = format->nSamplesPerSec;
    *def = m_engine->default_period;
    *fundamental = m_engine->fundamental_period;
    *min = m_engine->min_period;
    *max = m_engine->max_period;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentSharedModeEnginePeriod(WAVEFORMATEX** format, UINT32* period) override {
    // Comes before the scripted answer, so callers that get a failure are listed too.
    m_engine->record_period_caller();
    *format = nullptr;
    if (HRESULT hr = m_engine->scripted(call_e::get_current_shared_mode_engine_period); FAILED(hr)) return hr;
    *format = static_cast<WAVEFORMATEX*>(::CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    **format = WAVEFORMATEX{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 48000 * 8, 8, 32, 0};
    // This is the period of the last successful initialisation by any client of the engine. The
    // format is allocated with CoTaskMemAlloc and is the caller's to free.
    return *period = m_engine->current_period, S_OK;
  }
  // Takes only what the engine takes from our streams: the event flag alone, no session, and
  // interleaved 32-bit float in an extensible format whose sizes agree with its channels.
  static bool float_stream_format(const WAVEFORMATEX* format) {
    // 22 bytes is what the extensible format adds to the 18 of WAVEFORMATEX. Without that much,
    // the cast below would read past the caller's structure.
    if (!format || format->wFormatTag != WAVE_FORMAT_EXTENSIBLE || format->cbSize < 22) return false;
    const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
    // For stereo at 48000 the block has to be 8 bytes and the byte rate 384000.
    return format->nChannels > 0 && format->wBitsPerSample == 32 && x->Samples.wValidBitsPerSample == 32 &&
           format->nBlockAlign == format->nChannels * 4 &&
           format->nAvgBytesPerSec == format->nSamplesPerSec * format->nBlockAlign &&
           x->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  }
  HRESULT STDMETHODCALLTYPE InitializeSharedAudioStream(DWORD flags, UINT32 period, const WAVEFORMATEX* format,
                                                        LPCGUID session) override {
    HRESULT hr = m_engine->scripted(call_e::initialize_shared_audio_stream);
    const uint32_t min = m_engine->min_period, max = m_engine->max_period, fundamental = m_engine->fundamental_period;
    // The default period is always taken. Others have to lie on the grid that starts at the
    // minimum: with 128 and 32, 160 passes and 150 does not. Testing the fundamental period for 0
    // avoids a division by zero, and period >= min keeps the subtraction from wrapping.
    const bool period_ok = period == m_engine->default_period ||
                           (period >= min && period <= max && fundamental && (period - min) % fundamental == 0);
    // The first failure stands, because each later check runs only while hr is still a success; a
    // scripted failure therefore beats them all.
    if (SUCCEEDED(hr) && m_initialised) hr = AUDCLNT_E_ALREADY_INITIALIZED;
    if (SUCCEEDED(hr) && (flags != AUDCLNT_STREAMFLAGS_EVENTCALLBACK || session)) hr = E_INVALIDARG;
    if (SUCCEEDED(hr) && !float_stream_format(format)) hr = AUDCLNT_E_UNSUPPORTED_FORMAT;
    if (SUCCEEDED(hr) && !period_ok) hr = AUDCLNT_E_INVALID_DEVICE_PERIOD;
    // Recorded before the return, so refused attempts appear with the answer they got.
    m_engine->record_init({period, format->nSamplesPerSec, format->nChannels, hr, m_properties});
    if (FAILED(hr)) return hr;
    // The state changes only on success, so a refused client can try again with another period or
    // format.
    m_period = period;
    m_channels = format->nChannels;
    m_initialised = true;
    m_engine->current_period = period;
    return S_OK;
  }

  // [engine] sets the stream's event when it runs.
  void tick() {
    // Called with the engine's lock held, on the clock thread or on the one that ticks by hand, so
    // it must not call engine methods that take that lock.
    if (m_started && m_event) ::SetEvent(m_event);
  }
  bool started() const { return m_started; }
  uint32_t period() const { return m_period; }
  uint16_t channels() const { return m_channels; }
  engine_t& engine() { return *m_engine; }

 private:
  std::shared_ptr<engine_t> m_engine;
  std::atomic<bool> m_started{false};
  bool m_initialised = false;
  std::optional<AudioClientProperties> m_properties;
  uint32_t m_period = 0;
  uint16_t m_channels = 0;
  std::atomic<HANDLE> m_event{nullptr};
};

inline HRESULT engine_t::activate_client3(REFIID iid, void** out) {
  auto* c = new client3_t(shared_from_this());
  const HRESULT hr = c->QueryInterface(iid, out);
  // Gives up the reference the object was created with. The caller keeps the one from
  // QueryInterface; if that refused, this destroys the client.
  c->Release();
  return hr;
}
inline int engine_t::started_clients() {
  std::lock_guard lock(m_mutex);
  return int(std::count_if(m_clients.begin(), m_clients.end(), [](client3_t* c) { return c->started(); }));
}
inline void engine_t::tick() {
  // Held for the whole round, so no client can leave the list and be destroyed while its event is
  // being set.
  std::lock_guard lock(m_mutex);
  for (client3_t* c : m_clients) c->tick();
}

// The render side: one buffer of the client's size, what is released goes to the engine's record.
class render_client_t final : public IAudioRenderClient, public com_object_t<render_client_t> {
 public:
  // The buffer is sized once, here, so a change of the engine's buffer_frames has to come before
  // GetService. The reference keeps the client, and through it the engine, alive.
  explicit render_client_t(client3_t* client) : m_client(client) {
    m_client->AddRef();
    UINT32 size = 0;
    m_client->GetBufferSize(&size);
    // The extra word keeps the buffer from being empty, so its address is not null, and it lets
    // the size test in GetBuffer use >=.
    m_words.resize(size_t(size) * m_client->channels() + 1);
  }
  ~render_client_t() override { m_client->Release(); }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return query_one<IAudioRenderClient>(this, iid, out); }
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
    // With 480 stereo frames there are 961 words: 480 frames need 960 and fit, 481 need 962 and
    // are refused.
    if (size_t(frames) * m_client->channels() >= m_words.size()) return *data = nullptr, AUDCLNT_E_BUFFER_TOO_LARGE;
    return *data = reinterpret_cast<BYTE*>(m_words.data()), S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD) override {
    // Copies from the start of the buffer, where each GetBuffer begins, so the frames must not
    // exceed what GetBuffer granted.
    m_client->engine().append_rendered(m_words.data(), size_t(frames) * m_client->channels());
    return S_OK;
  }

 private:
  client3_t* m_client;
  std::vector<float> m_words;
};

// The capture side: the engine's packet queue, one packet per GetBuffer.
class capture_client_t final : public IAudioCaptureClient, public com_object_t<capture_client_t> {
 public:
  explicit capture_client_t(client3_t* client) : m_client(client) { m_client->AddRef(); }
  ~capture_client_t() override { m_client->Release(); }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return query_one<IAudioCaptureClient>(this, iid, out); }
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position, UINT64* counter) override {
    *frames = m_client->engine().front_frames();
    *data = reinterpret_cast<BYTE*>(m_client->engine().front_words());
    if (flags) *flags = 0;
    // The position of the packet's first frame, given before the count moves on: two packets of
    // 480 read 0 and 480.
    if (position) *position = m_position;
    if (counter) *counter = 0;
    // This is a success code, so a caller that tests only for failure would miss that there is no
    // packet.
    if (!*data) return AUDCLNT_S_BUFFER_EMPTY;
    m_position += *frames;
    return S_OK;
  }
  // The frame count is not used: the front packet is released as a whole.
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32) override { return m_client->engine().pop_packet(), S_OK; }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override { return *frames = m_client->engine().front_frames(), S_OK; }

 private:
  client3_t* m_client;
  // Counted by each capture client for itself, from 0, while the packet queue is shared through
  // the engine.
  uint64_t m_position = 0;
};

inline HRESULT STDMETHODCALLTYPE client3_t::GetService(REFIID iid, void** out) {
  *out = nullptr;
  if (HRESULT hr = m_engine->scripted(call_e::get_service); FAILED(hr)) return hr;
  if (!m_initialised) return AUDCLNT_E_NOT_INITIALIZED;
  // The new object is returned without a further AddRef: the reference it starts with becomes the
  // caller's. Any initialised client gives either service, as it has no direction of its own.
  if (iid == __uuidof(IAudioRenderClient)) return *out = static_cast<IAudioRenderClient*>(new render_client_t(this)), S_OK;
  if (iid == __uuidof(IAudioCaptureClient))
    return *out = static_cast<IAudioCaptureClient*>(new capture_client_t(this)), S_OK;
  return E_NOINTERFACE;
}

}  // namespace wasapi_fakes
