// tarnel_test_asio.dll: a test ASIO driver, an in-process COM server with one class per entry of
// its class-id table. Each instance plays the device that its registry key's "config" describes
// (test_asio.h). Its callback thread calls the host as a hardware driver's does: one buffer switch
// per tick of its clock, from its own thread.
#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "feeder/asio/asio.h"
#include "stand-in/standin_device_desc.h"
#include "tests/win/test_asio/test_asio.h"

namespace {

using json = nlohmann::json;

// Counts drivers from constructor to destructor. Together with server_locks it decides whether
// tarnel_test_asio_can_unload_now answers S_OK; the static factories are not counted.
std::atomic<long> live_objects{0};
std::atomic<long> server_locks{0};

constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_NoClock = -995;

// The result sizes a channel's two buffer halves and is the stride in its ring. The 32-bit types
// take the default.
int bytes_of(int32_t type) {
  switch (type) {
    case ASIOSTInt16LSB:
    case ASIOSTInt16MSB:
      return 2;
    case ASIOSTInt24LSB:
    case ASIOSTInt24MSB:
      return 3;
    case ASIOSTFloat64LSB:
    case ASIOSTFloat64MSB:
      return 8;
    default:
      return 4;
  }
}


// Three bytes per UTF-16 unit are enough, since a surrogate pair is two units and takes four
// bytes. Length -1 makes the conversion include the terminator, so n counts it: "abc" gets a
// buffer of 10, n is 4 and the result keeps 3.
std::string narrow(const std::wstring& w) {
  std::string s(w.size() * 3 + 1, '\0');
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), int(s.size()), nullptr, nullptr);
  s.resize(n > 0 ? size_t(n - 1) : 0);
  return s;
}

// The key under HKLM\software\asio whose "CLSID" names the class, and its "config".
bool find_config(const CLSID& clsid, std::wstring& key_name, std::string& config) {
  HKEY root = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\asio", 0, KEY_READ, &root) != ERROR_SUCCESS) return false;
  // A GUID's text is 38 characters with its braces, plus the terminator.
  wchar_t want[40];
  ::StringFromGUID2(clsid, want, 40);
  bool found = false;
  wchar_t name[256];
  for (DWORD i = 0; !found && ::RegEnumKeyW(root, i, name, 256) == ERROR_SUCCESS; ++i) {
    wchar_t text[64] = {};
    // In bytes, and set again for every key because the call overwrites it.
    DWORD size = sizeof text - sizeof(wchar_t);
    if (::RegGetValueW(root, name, L"CLSID", RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) continue;
    // Registry text may spell the hex digits in either case.
    if (_wcsicmp(text, want) != 0) continue;
    DWORD bytes = 0;
    // The first call asks for the size in bytes, the second fetches the text. A key that names the
    // class but has no "config" is passed over, and the search goes on to the next key.
    if (::RegGetValueW(root, name, L"config", RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) continue;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(root, name, L"config", RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS) continue;
    // The buffer is larger than the text, so cut it at the first terminator.
    value.resize(wcslen(value.c_str()));
    key_name = name;
    config = narrow(value);
    found = true;
  }
  ::RegCloseKey(root);
  return found;
}

int64_t now_ns() {
  LARGE_INTEGER f, c;
  ::QueryPerformanceFrequency(&f);
  ::QueryPerformanceCounter(&c);
  // Computed in double because the 64-bit product would overflow: at a 10 MHz counter, ticks times
  // 1e9 passes the limit after about 922 seconds.
  return int64_t(double(c.QuadPart) * 1e9 / double(f.QuadPart));
}

// One device instance. Host calls set it up in the order init, createBuffers, start; from then on
// run() works on its own thread with the channels, rings and position without a lock. So stop,
// disposeBuffers and the destructor join that thread first, and createBuffers must not be called
// while it runs.
class test_driver_t final : public IASIO {
 public:
  explicit test_driver_t(const CLSID& clsid) : m_clsid(clsid) { ++live_objects; }
  ~test_driver_t() {
    // First, because the thread still writes to the stats mapping and waits on the step semaphore
    // that are released next.
    stop_thread();
    if (m_stats) ::UnmapViewOfFile(const_cast<test_asio_stats_t*>(m_stats));
    if (m_mapping) ::CloseHandle(m_mapping);
    if (m_step) ::CloseHandle(m_step);
    --live_objects;
  }

  int32_t QueryInterface(const asio_guid_t& iid, void** object) override {
    const GUID& g = reinterpret_cast<const GUID&>(iid);
    // ASIO has no interface id of its own: a host passes the driver's class id as the interface id
    // too.
    if (IsEqualGUID(g, IID_IUnknown) || IsEqualGUID(g, m_clsid)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return uint32_t(++m_refs); }
  uint32_t Release() override {
    // Kept in a local, since no member may be read after the delete.
    const long n = --m_refs;
    if (n == 0) delete this;
    return uint32_t(n);
  }

  // Opens the stats before init can fail, so that a test sees the instance of a failing driver.
  void open_stats() {
    // Without a matching key the stats stay closed and the config text empty, which makes init
    // return 0.
    if (!find_config(m_clsid, m_key, m_config_text)) return;
    // If the test has already created the mapping under this name, this opens the same one, so
    // counts carry on over several driver instances. A new mapping starts zeroed.
    m_mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(test_asio_stats_t),
                                     test_asio_stats_name(m_key).c_str());
    if (m_mapping)
      m_stats = static_cast<test_asio_stats_t*>(::MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (m_stats) ::InterlockedIncrement(&m_stats->instances);
  }

  ASIOBool init(void*) override {
    if (m_stats) ::InterlockedIncrement(&m_stats->inits);
    if (m_config_text.empty()) return 0;
    std::vector<standin_device_desc_t> descs;
    json config;
    try {
      config = json::parse(m_config_text);
      // The parser takes a list of devices, so the single description is wrapped in one, and
      // exactly one device must come back.
      if (!standin_devices_parse(json{{"devices", json::array({config})}}.dump(), descs) || descs.size() != 1)
        return 0;
    } catch (...) {
      return 0;
    }
    m_desc = descs[0];
    m_rate = m_desc.sample_rate;
    m_preferred = m_desc.buffer_size;
    const int channels = m_desc.inputs + m_desc.outputs;
    m_types.assign(size_t(channels), ASIOSTFloat32LSB);
    if (auto t = config.find("types"); t != config.end()) {
      if (t->is_number_integer()) m_types.assign(size_t(channels), t->get<int32_t>());
      // A short list leaves the remaining channels at Float32LSB and surplus entries are ignored.
      // With 2 inputs and 2 outputs, a list of two numbers sets just the inputs.
      if (t->is_array())
        for (size_t i = 0; i < t->size() && i < m_types.size(); ++i) m_types[i] = (*t)[i].get<int32_t>();
    }
    m_min = m_desc.buffer_sizes.front();
    m_max = m_desc.buffer_sizes.back();
    // In ASIO, -1 stands for sizes in powers of two, and 0 goes with a single size.
    m_granularity = m_desc.buffer_sizes.size() == 1 ? 0 : -1;
    if (auto b = config.find("buffer_info"); b != config.end() && b->is_array() && b->size() == 4) {
      m_min = (*b)[0].get<int32_t>();
      m_max = (*b)[1].get<int32_t>();
      m_preferred = (*b)[2].get<int32_t>();
      m_granularity = (*b)[3].get<int32_t>();
    }
    if (auto f = config.find("fail"); f != config.end() && f->is_array())
      for (auto& n : *f) m_fail.insert(n.get<std::string>());
    m_stop_after = config.value("stop_after", 0);
    m_message_after = config.value("message_after", 0);
    m_message = config.value("message", std::string());
    m_new_preferred = config.value("new_preferred", 0);
    m_new_rate = config.value("new_rate", 0.0);
    m_stepped = config.value("clock", std::string("free")) == "stepped";
    // Starts at 0, so no switch happens before the test's first release. Releases made ahead of
    // the driver add up, and each lets one switch through.
    if (m_stepped) m_step = ::CreateSemaphoreW(nullptr, 0, 1 << 20, test_asio_step_name(m_key).c_str());
    // Checked last, so an init told to fail has still read its whole configuration.
    return m_fail.count("init") ? 0 : 1;
  }
  void getDriverName(char* name) override { std::strncpy(name, "tarnel test", 32); }
  int32_t getDriverVersion() override { return 1; }
  void getErrorMessage(char* text) override { std::strncpy(text, "", 124); }

  ASIOError start() override {
    if (m_stats) {
      ::InterlockedIncrement(&m_stats->starts);
      // Reset before the thread exists, so none of the new run's switches is lost.
      m_stats->switches = 0;
    }
    // An empty m_buffers means that createBuffers has not succeeded since the last disposeBuffers.
    if (m_fail.count("start") || m_buffers.empty()) return ASE_NotPresent;
    // Must be set before the thread starts, or wait_tick would see false and run() would end at
    // once.
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return ASE_OK;
  }
  ASIOError stop() override {
    // Joined before the sequence number is taken, so no switch of this run comes after stop_seq.
    stop_thread();
    if (m_stats) {
      ::InterlockedIncrement(&m_stats->stops);
      // stop and disposeBuffers draw from the same counter: on fresh stats, a stop followed by a
      // dispose gives 1 and 2, and a reader can compare them.
      m_stats->stop_seq = ::InterlockedIncrement(&m_stats->sequence);
    }
    // A "stop" told to fail has still stopped the thread; just the answer differs.
    return m_fail.count("stop") ? ASE_NotPresent : ASE_OK;
  }
  ASIOError getChannels(int32_t* in, int32_t* out) override {
    if (m_fail.count("getChannels")) return ASE_NotPresent;
    *in = m_desc.inputs;
    *out = m_desc.outputs;
    return ASE_OK;
  }
  // With output_latency 100, delay 128 and buffers of 512 frames, m_delay is 512 and the output
  // latency is 100 + 384 = 484. Before createBuffers m_delay is 0 and the configured value is
  // returned.
  ASIOError getLatencies(int32_t* in, int32_t* out) override {
    *in = m_desc.input_latency;
    // Buffers larger than the loopback's delay return the outputs a buffer later: the latencies
    // take in what that adds, as a driver's follow its buffer size.
    const bool longer = m_desc.mode == standin_mode_e::loopback && m_delay > m_desc.delay;
    *out = m_desc.output_latency + (longer ? m_delay - m_desc.delay : 0);
    return ASE_OK;
  }
  ASIOError getBufferSize(int32_t* min_size, int32_t* max_size, int32_t* preferred, int32_t* granularity) override {
    *min_size = m_min;
    *max_size = m_max;
    *preferred = m_preferred;
    *granularity = m_granularity;
    return ASE_OK;
  }
  ASIOError canSampleRate(ASIOSampleRate rate) override {
    // Rates are compared exactly, so a rate must equal a listed one to pass; setSampleRate relies
    // on this check.
    for (double r : m_desc.sample_rates)
      if (r == rate) return ASE_OK;
    return ASE_NoClock;
  }
  ASIOError getSampleRate(ASIOSampleRate* rate) override {
    *rate = m_rate;
    return ASE_OK;
  }
  ASIOError setSampleRate(ASIOSampleRate rate) override {
    if (canSampleRate(rate) != ASE_OK) return ASE_NoClock;
    m_rate = rate;
    return ASE_OK;
  }
  ASIOError getClockSources(ASIOClockSource*, int32_t* n) override {
    *n = 0;
    return ASE_OK;
  }
  ASIOError setClockSource(int32_t) override { return ASE_OK; }
  ASIOError getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override { return ASE_NotPresent; }
  ASIOError getChannelInfo(ASIOChannelInfo* info) override {
    const int n = info->isInput ? m_desc.inputs : m_desc.outputs;
    if (info->channel < 0 || info->channel >= n) return ASE_InvalidParameter;
    info->isActive = 1;
    info->channelGroup = 0;
    // m_types lists the inputs first: with 2 inputs, output 1 is entry 3.
    info->type = m_types[size_t(info->isInput ? info->channel : m_desc.inputs + info->channel)];
    std::snprintf(info->name, sizeof info->name, "%s %d", info->isInput ? "in" : "out", int(info->channel));
    return ASE_OK;
  }
  ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames, ASIOCallbacks* callbacks) override {
    if (m_stats) {
      ::InterlockedIncrement(&m_stats->create_buffers);
      // Recorded before the checks, so a test also sees the frame count of a refused call.
      m_stats->last_frames = frames;
    }
    if (m_fail.count("createBuffers") || !callbacks || frames <= 0) return ASE_InvalidParameter;
    m_frames = frames;
    // A copy, so the host's struct need not outlive this call.
    m_callbacks = *callbacks;
    m_buffers.clear();
    m_channels.clear();
    for (int32_t i = 0; i < count; ++i) {
      const ASIOBufferInfo& b = infos[i];
      const int type = m_types[size_t(b.isInput ? b.channelNum : m_desc.inputs + b.channelNum)];
      channel_t ch{b.isInput != 0, b.channelNum, bytes_of(type), {}};
      for (auto& half : ch.half) half.assign(size_t(frames) * size_t(ch.bytes), 0);
      m_channels.push_back(std::move(ch));
    }
    // The pointers are handed out once m_channels has stopped growing. They hold until
    // disposeBuffers or the next createBuffers frees the halves.
    for (int32_t i = 0; i < count; ++i) {
      infos[i].buffers[0] = m_channels[size_t(i)].half[0].data();
      infos[i].buffers[1] = m_channels[size_t(i)].half[1].data();
    }
    // Its elements are not used; being non-empty is what lets start proceed.
    m_buffers.resize(size_t(count));
    // The outputs of a switch are stored after its inputs are filled, so the delay cannot be less
    // than one buffer. With delay 128 and 512 frames, the input's frame 128 would need output
    // frame 0 of the very same switch; the delay becomes 512.
    m_delay = std::max(m_desc.delay, frames);
    // Holds the delayed frames still to be read plus the buffer being written: 512 + 512 gives
    // 1024.
    m_ring_frames = m_delay + frames;
    m_rings.assign(m_channels.size(), {});
    for (size_t i = 0; i < m_channels.size(); ++i)
      if (!m_channels[i].input) m_rings[i].assign(size_t(m_ring_frames) * size_t(m_channels[i].bytes), 0);
    // Calls into the host from within createBuffers, after its buffer pointers are set. The answer
    // picks the callback that run() uses.
    m_time_info = m_callbacks.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    if (m_stats) m_stats->time_info = m_time_info ? 1 : 0;
    return ASE_OK;
  }
  ASIOError disposeBuffers() override {
    // The thread uses the channel memory that is freed below, so it has to end first.
    stop_thread();
    if (m_stats) {
      ::InterlockedIncrement(&m_stats->dispose_buffers);
      m_stats->dispose_seq = ::InterlockedIncrement(&m_stats->sequence);
    }
    m_buffers.clear();
    m_channels.clear();
    return ASE_OK;
  }
  ASIOError controlPanel() override { return ASE_NotPresent; }
  ASIOError future(int32_t, void*) override { return ASE_NotPresent; }
  ASIOError outputReady() override { return ASE_NotPresent; }

 private:
  // One entry of the host's buffer list. The host works directly in the two halves, which
  // alternate from switch to switch.
  struct channel_t {
    bool input;
    int32_t number;
    int bytes;
    std::vector<uint8_t> half[2];
  };

  // Harmless when no thread runs. Otherwise it blocks until a host callback in progress returns,
  // or until the wait in wait_tick times out.
  void stop_thread() {
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
  }

  // Waits for the next tick of the clock; false when the driver stops.
  bool wait_tick(HANDLE timer) {
    while (m_running) {
      // The 50 ms limit is there so that a stop is noticed even when a stepped clock gets no more
      // releases.
      const DWORD r = ::WaitForSingleObject(m_stepped ? m_step : timer, 50);
      // A tick that arrives together with a stop is not served.
      if (r == WAIT_OBJECT_0) return m_running;
    }
    return false;
  }

  // Input channel c gets output channel c's samples of `delay` frames ago.
  void fill_inputs(int index) {
    for (size_t i = 0; i < m_channels.size(); ++i) {
      channel_t& in = m_channels[i];
      if (!in.input) continue;
      auto& dst = in.half[index];
      // Silence is the default for devices that are not loopbacks, for inputs without a matching
      // output and for frames before the delay has passed.
      std::fill(dst.begin(), dst.end(), 0);
      if (m_desc.mode != standin_mode_e::loopback) continue;
      const size_t out = size_t(m_desc.inputs + in.number);
      if (in.number >= m_desc.outputs || m_channels[out].bytes != in.bytes) continue;
      for (int k = 0; k < m_frames; ++k) {
        // With a delay of 512, the first switch of 512 frames asks for frames -512 to -1 and stays
        // silent; the second, at position 512, gets frames 0 to 511.
        const int64_t frame = m_position + k - m_delay;
        if (frame < 0) continue;
        std::memcpy(&dst[size_t(k) * in.bytes], &m_rings[out][size_t(frame % m_ring_frames) * in.bytes], size_t(in.bytes));
      }
    }
  }

  // Runs after the host has filled this half and before m_position moves on, so the samples are
  // stored under their own frame numbers. Frame 1536 in a ring of 1024 goes to slot 512.
  void keep_outputs(int index) {
    for (size_t i = 0; i < m_channels.size(); ++i) {
      channel_t& ch = m_channels[i];
      if (ch.input) continue;
      for (int k = 0; k < m_frames; ++k)
        std::memcpy(&m_rings[i][size_t((m_position + k) % m_ring_frames) * ch.bytes], &ch.half[index][size_t(k) * ch.bytes],
                    size_t(ch.bytes));
    }
  }

  // Runs on the callback thread between two switches. Another or an empty message does nothing.
  void send_message() {
    if (m_message == "reset") m_callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    if (m_message == "resync") m_callbacks.asioMessage(kAsioResyncRequest, 0, nullptr, nullptr);
    if (m_message == "buffer_size_change") {
      // Changed before the host is told, so a getBufferSize made from within the message already
      // returns the new size.
      if (m_new_preferred > 0) m_preferred = m_new_preferred;
      m_callbacks.asioMessage(kAsioBufferSizeChange, m_preferred, nullptr, nullptr);
    }
    if (m_message == "rate_change") {
      if (m_new_rate > 0) m_rate = m_new_rate;
      m_callbacks.sampleRateDidChange(m_rate);
    }
  }

  // The free clock's next tick: one buffer's exact duration after the last deadline, so the
  // device runs at its rate on average (a periodic timer in whole milliseconds would not: 512
  // frames at 48000 Hz would tick every 11 ms, 3 % slow). Behind by more than a buffer, the clock
  // starts again from now instead of catching up in a burst, as a device's own clock would.
  void arm_next_tick(HANDLE timer, int64_t& deadline_ns) {
    // 512 frames at 48000 Hz give 10,666,666 ns.
    const int64_t period_ns = int64_t(double(m_frames) * 1e9 / m_rate);
    const int64_t now = now_ns();
    deadline_ns += period_ns;
    // At that period, a deadline 4 ms in the past is kept, and the lost time is made up by a
    // shorter wait; one 12 ms past is replaced by now.
    if (deadline_ns < now - period_ns) deadline_ns = now;
    LARGE_INTEGER due;
    // The timer counts in 100 ns units and takes a negative value as relative: 10,666,666 ns
    // becomes -106,666. The clamp to 0 matters, as a positive value would be read as an absolute
    // date; 0 fires at once.
    due.QuadPart = -std::max<int64_t>(0, (deadline_ns - now) / 100);
    ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
  }

  // The callback thread's body. Per tick it fills the inputs, calls the host, stores the outputs,
  // publishes the stats and then advances the position; the loopback depends on this order.
  void run() {
    HANDLE timer = nullptr;
    int64_t deadline_ns = now_ns();
    if (!m_stepped) {
      // Auto-reset, so that one expiry lets one wait through. In stepped mode there is no timer.
      timer = ::CreateWaitableTimerW(nullptr, FALSE, nullptr);
      arm_next_tick(timer, deadline_ns);
    }
    m_position = 0;
    int64_t n = 0;
    ASIOTime time{};
    while (wait_tick(timer)) {
      // Armed before the host is called, so the time the host takes does not push back the next
      // deadline.
      if (timer) arm_next_tick(timer, deadline_ns);
      // Ticks are still consumed but the host is no longer called, and the thread lives on until
      // stop.
      if (m_stop_after > 0 && n >= m_stop_after) continue;
      const int index = int(n & 1);
      fill_inputs(index);
      const int64_t t0 = now_ns();
      if (m_stats) m_stats->last_system_time_ns = t0;  // before the host sees it
      if (m_time_info) {
        time = ASIOTime{};
        time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        time.timeInfo.sampleRate = m_rate;
        // High and low 32 bits: 5,000,000,000 is split into 1 and 705,032,704.
        time.timeInfo.systemTime = {uint32_t(uint64_t(t0) >> 32), uint32_t(t0)};
        time.timeInfo.samplePosition = {uint32_t(uint64_t(m_position) >> 32), uint32_t(m_position)};
        m_callbacks.bufferSwitchTimeInfo(&time, index, 1);
      } else {
        m_callbacks.bufferSwitch(index, 1);
      }
      // Taken before keep_outputs, so the duration covers the host's callback alone.
      const int64_t t1 = now_ns();
      keep_outputs(index);
      if (m_stats) {
        // The slot is written before the count is raised. The 4097th duration goes to slot 0
        // again, over the oldest.
        m_stats->inside_ns[m_stats->durations % test_asio_durations] = t1 - t0;
        m_stats->durations = m_stats->durations + 1;
        for (auto& ch : m_channels)
          if (ch.input && ch.number == 0 && ch.bytes == 4 && m_types[0] == ASIOSTFloat32LSB) {
            std::memcpy(&m_stats->first_input, ch.half[index].data(), 4);
            std::memcpy(&m_stats->last_input, ch.half[index].data() + (m_frames - 1) * 4, 4);
          }
        ::InterlockedIncrement(&m_stats->switches);
      }
      m_position += m_frames;
      ++n;
      // Sent once per start, as n begins at 0 in each run. It is never sent if "stop_after" is
      // positive and smaller, because n then stops short of it.
      if (m_message_after > 0 && n == m_message_after) send_message();
    }
    if (timer) ::CloseHandle(timer);
  }

  CLSID m_clsid;
  // Starts at 1, the creator's reference, which CreateInstance gives up.
  std::atomic<long> m_refs{1};
  std::wstring m_key;
  std::string m_config_text;
  HANDLE m_mapping = nullptr;
  test_asio_stats_t* m_stats = nullptr;
  HANDLE m_step = nullptr;
  standin_device_desc_t m_desc;
  std::vector<int32_t> m_types;
  double m_rate = 0;
  int32_t m_min = 0, m_max = 0, m_preferred = 0, m_granularity = 0;
  std::set<std::string> m_fail;
  int m_stop_after = 0, m_message_after = 0, m_new_preferred = 0;
  double m_new_rate = 0;
  std::string m_message;
  bool m_stepped = false;
  bool m_time_info = false;
  ASIOCallbacks m_callbacks{};
  int32_t m_frames = 0;
  std::vector<channel_t> m_channels;
  std::vector<int> m_buffers;
  std::vector<std::vector<uint8_t>> m_rings;
  // The delay in use, in frames: the larger of the configured delay and the buffer size.
  int m_delay = 0;
  int m_ring_frames = 1;
  // Number of the current switch's first frame, counted from 0 at each start.
  int64_t m_position = 0;
  std::atomic<bool> m_running{false};
  std::thread m_thread;
};

class factory_t final : public IClassFactory {
 public:
  CLSID clsid{};
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Factories are static and never freed, so the counts returned here are constants.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* d = new test_driver_t(clsid);
    d->open_stats();
    // On success the caller holds one reference of its own. On failure the Release below drops the
    // last one and deletes the driver, though its instance stays counted in the stats.
    const HRESULT hr = d->QueryInterface(reinterpret_cast<const asio_guid_t&>(iid), object);
    d->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    server_locks += lock ? 1 : -1;
    return S_OK;
  }
};

// One per class id, at the same index; its clsid is filled in when the class is asked for.
factory_t factories[test_asio_class_count];

}  // namespace

extern "C" HRESULT WINAPI tarnel_test_asio_get_class_object(REFCLSID clsid, REFIID iid, void** object) {
  *object = nullptr;
  for (int k = 0; k < test_asio_class_count; ++k) {
    if (!IsEqualGUID(clsid, test_asio_clsid(k))) continue;
    factories[k].clsid = clsid;
    return factories[k].QueryInterface(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT WINAPI tarnel_test_asio_can_unload_now() {
  // A driver still alive or a lock still held keeps the DLL loaded, as its code and factories
  // would otherwise vanish under the host.
  return live_objects == 0 && server_locks == 0 ? S_OK : S_FALSE;
}
