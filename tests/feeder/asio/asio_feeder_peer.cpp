/*
 * Plays the plug-in's part towards a real feeder process. Registry entries make the test driver
 * findable, the peer launches the feeder and stores its events, and the stream serves a started
 * device's samples. A test registers its driver, opens the stats, launches the peer, starts a
 * stream and announces it ready; after that each clock step leads to one samples request. Events
 * and requests arrive through callbacks, so a mutex guards both lists and a condition variable
 * wakes the waiting test.
 */
#include "tests/feeder/asio/asio_feeder_peer.h"

#include <atomic>
#include <chrono>

#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_opcode.h"

namespace asio_test {

namespace {

std::wstring module_dir() {
  wchar_t exe[MAX_PATH];
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path = exe;
  // The trailing backslash stays, so a file name can be appended directly.
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring widen(const std::string& s) {
  // UTF-16 never needs more units than the UTF-8 text has bytes, so size() + 1 has room for the
  // text and its terminator. The returned count includes the terminator: "abc" gives 4 and the
  // string is cut to 3.
  std::wstring w(s.size() + 1, L'\0');
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), int(w.size()));
  w.resize(n > 0 ? size_t(n - 1) : 0);
  return w;
}

void set_sz(HKEY key, const wchar_t* name, const std::wstring& value) {
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

std::wstring artifact(const wchar_t* file) {
  const std::wstring dir = module_dir();
  if (::GetFileAttributesW((dir + file).c_str()) != INVALID_FILE_ATTRIBUTES) return dir + file;
  const std::wstring up = dir.substr(0, dir.find_last_of(L'\\', dir.size() - 2) + 1);
  return up + file;
}


std::string utf8(const std::wstring& w) {
  // One UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair four, so three per
  // unit plus the terminator is enough.
  std::string s(w.size() * 3 + 1, '\0');
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), int(s.size()), nullptr, nullptr);
  s.resize(n > 0 ? size_t(n - 1) : 0);
  return s;
}

std::wstring unique_key(const char* what) {
  static std::atomic<int> n{0};
  // The process id separates test programs running at once, the counter separates keys within one.
  return L"t" + std::to_wstring(::GetCurrentProcessId()) + L"_" + widen(what) + L"_" + std::to_wstring(++n);
}

void register_driver(const std::wstring& key, const std::wstring& clsid_text, const wchar_t* description,
                     const std::string& config) {
  HKEY k = nullptr;
  ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"software\\asio\\" + key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                    nullptr);
  set_sz(k, L"CLSID", clsid_text);
  if (description) set_sz(k, L"Description", description);
  set_sz(k, L"config", widen(config));
  ::RegCloseKey(k);
  HKEY c = nullptr;
  ::RegCreateKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid_text + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &c, nullptr);
  // A null value name writes the key's default value, which is where COM looks for the server's
  // path.
  set_sz(c, nullptr, artifact(L"tarnel_test_asio.dll"));
  set_sz(c, L"ThreadingModel", L"Apartment");
  ::RegCloseKey(c);
}

// The class's CLSID entry stays behind; clear_registry removes it.
void unregister_driver(const std::wstring& key) {
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"software\\asio\\" + key).c_str());
}

void clear_registry() {
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"software\\asio");
  for (int k = 0; k < test_asio_class_count; ++k)
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + test_asio_clsid_text(k)).c_str());
}

driver_stats_t::driver_stats_t(const std::wstring& key) {
  // Backed by the paging file, so new memory starts as zeros. The name comes from the key, which
  // is how another process can open the same block.
  m_mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(test_asio_stats_t),
                                   test_asio_stats_name(key).c_str());
  if (m_mapping) m_stats = static_cast<test_asio_stats_t*>(::MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  m_step = ::CreateSemaphoreW(nullptr, 0, 1 << 20, test_asio_step_name(key).c_str());
}

driver_stats_t::~driver_stats_t() {
  if (m_stats) ::UnmapViewOfFile(m_stats);
  if (m_mapping) ::CloseHandle(m_mapping);
  if (m_step) ::CloseHandle(m_step);
}

void driver_stats_t::step(int n) { ::ReleaseSemaphore(m_step, n, nullptr); }

// The time is counted in sleeps of 2 ms, so the real wait can exceed `ms`. The check after the
// loop catches a switch made during the last sleep.
bool driver_stats_t::wait_switches(LONG n, DWORD ms) const {
  for (DWORD t = 0; t < ms; t += 2) {
    if (m_stats->switches >= n) return true;
    ::Sleep(2);
  }
  return m_stats->switches >= n;
}

feeder_peer_t::feeder_peer_t() {
  // Set before the launch, so that this launch uses the built feeder.
  asio::adm_subprocess_set_feeder_path_for_tests(artifact(L"tarnel-feeder.exe"));
  m_cx = asio::adm_subprocess_launch();
  if (m_cx) m_ep = asio::adm_event_sink_start(m_cx, this);
}

feeder_peer_t::~feeder_peer_t() {
  // A zero timeout only polls: a feeder that a test has already ended gets no second exit command.
  if (m_cx && ::WaitForSingleObject(m_cx->process, 0) != WAIT_OBJECT_0) exit_feeder();
  m_ep.reset();
  m_cx.reset();
  asio::adm_subprocess_set_feeder_path_for_tests(L"");
}

void feeder_peer_t::on_cmd_json(const ipc::cmd_hdr_t* cmd, const ipc::json& body, ipc::cmd_json_endpoint_t* ep) {
  // The echo goes out before the event is stored, so a test that has seen the event knows the echo
  // was already sent.
  if (cmd->opcode == ipc::cmd_resync_device && m_echo) ep->send(ipc::cmd_resync_device, body);
  std::lock_guard lock(m_mutex);
  m_events.push_back({cmd->opcode, cmd->ticket_id, body});
  m_cv.notify_all();
}

bool feeder_peer_t::wait_event(const std::function<bool(const event_t&)>& pred, DWORD ms, event_t* out) {
  std::unique_lock lock(m_mutex);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // m_taken also moves past rejected events, so a later wait with another predicate won't find
    // them. events() still returns the whole list.
    for (; m_taken < m_events.size(); ++m_taken) {
      if (pred(m_events[m_taken])) {
        if (out) *out = m_events[m_taken];
        ++m_taken;
        return true;
      }
    }
    // The deadline is absolute, so unrelated events don't prolong the wait. If an event slips in
    // as the time runs out, the list is scanned once more before giving up.
    if (m_cv.wait_until(lock, until) == std::cv_status::timeout && m_taken == m_events.size()) return false;
  }
}

std::vector<event_t> feeder_peer_t::events() {
  std::lock_guard lock(m_mutex);
  return m_events;
}

DWORD feeder_peer_t::exit_feeder(DWORD ms) {
  ipc::cmd_hdr_t exit_cmd{12, ipc::cmd_exit, 0, 1};
  // An exception from the send is dropped, since the wait on the process decides the result.
  try {
    m_ep->send(&exit_cmd);
  } catch (...) {
  }
  if (::WaitForSingleObject(m_cx->process, ms) != WAIT_OBJECT_0) return 0xDEAD;
  // Stays in place if the exit code can't be read, which keeps that case apart from the 0xDEAD of
  // a timeout.
  DWORD code = 0xBEEF;
  ::GetExitCodeProcess(m_cx->process, &code);
  return code;
}

device_stream_t::device_stream_t(feeder_peer_t& peer) : m_peer(peer) {
  m_reply = [](const ipc::cmd_samples_t& req, uint64_t index) {
    ipc::cmd_samples_t rep = ipc::cmd_samples_reply_of(req);
    std::vector<std::vector<float>> ch(rep.channels, std::vector<float>(rep.frames));
    std::vector<const float*> ptrs;
    for (uint32_t c = 0; c < rep.channels; ++c) {
      for (uint32_t k = 0; k < rep.frames; ++k) ch[c][k] = ramp(index, rep.frames, k, c);
      ptrs.push_back(ch[c].data());
    }
    return ipc::cmd_samples_build(rep, ptrs.data());
  };
}

// The endpoint goes first: it uses the connection's descriptor and calls back into this object.
device_stream_t::~device_stream_t() {
  if (m_ep) m_ep->run_exit();
  m_ep.reset();
  m_con.reset();
  m_server.reset();
}

// Numbers the samples across replies and wraps every 1024, giving -0.5 up to 511/1024. With 480
// frames, sample 32 of reply 1 is n = 512, so 0. Other channels carry the value times -0.5, which
// exposes swapped channels. Every value is exact in a float.
float device_stream_t::ramp(uint64_t index, uint32_t frames, uint32_t k, uint32_t c) {
  const uint64_t n = index * frames + k;
  return float(int64_t(n % 1024) - 512) / 1024.0f * (c == 0 ? 1.0f : -0.5f);
}

bool device_stream_t::start(const std::string& dev_id) {
  static std::atomic<int> n{0};
  const std::string name = "tarnel_asio_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(++n);
  m_server = ipc::udsrv_create(name);
  if (!m_server) return false;
  // The server exists and knows its client's process before the request tells the feeder the name.
  ipc::udsrv_expect_client(m_server, m_peer.feeder_pid());
  const ipc::json answer =
      m_peer.request(ipc::cmd_ad_start, ipc::json{{ipc::cmd_key_dev_id, dev_id}, {ipc::cmd_key_sock_name, name}});
  if (answer != true) {
    m_server.reset();
    return false;
  }
  m_con = ipc::udsrv_accept(m_server, true);
  if (!m_con) return false;
  m_ep = std::make_unique<ipc::cmd_endpoint_t>(ipc::udcon_fd(m_con), ipc::udcon_fd(m_con), this);
  m_ep->run_on_thread("test-stream");
  return true;
}

// Doesn't wait for the feeder to act. A test that needs the stream to be ready follows with a
// request and waits for its answer.
bool device_stream_t::stream_ready(const std::string& dev_id) {
  m_peer.send(ipc::cmd_ad_stream_ready, ipc::json{{ipc::cmd_key_dev_id, dev_id}});
  return true;
}

bool device_stream_t::stop(const std::string& dev_id) {
  const ipc::json answer = m_peer.request(ipc::cmd_ad_stop_sync, ipc::json{{ipc::cmd_key_dev_id, dev_id}});
  return answer == true;
}

void device_stream_t::set_reply(reply_fn f) {
  std::lock_guard lock(m_mutex);
  m_reply = std::move(f);
}

std::vector<request_t> device_stream_t::requests() {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

bool device_stream_t::wait_requests(size_t n, DWORD ms) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_requests.size() >= n; });
}

void device_stream_t::on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) {
  ipc::cmd_samples_t s;
  if (ipc::cmd_samples_check(cmd, &s) != ipc::cmd_samples_error_e::none) return;
  request_t r{s.flags, s.ticket_id, s.frames, s.channels, s.out_channels, 0, {}};
  // Copies the eight bytes unchanged instead of converting a number.
  std::memcpy(&r.sample_time, &s.sample_time, 8);
  for (uint32_t c = 0; c < s.channels; ++c) {
    const float* p = ipc::cmd_samples_channel(cmd, c);
    r.inputs.emplace_back(p, p + s.frames);
  }
  std::vector<uint8_t> reply;
  {
    std::lock_guard lock(m_mutex);
    // The index is the number of requests stored so far, so the first reply has index 0. Holding
    // the lock keeps set_reply from swapping the function during the call.
    reply = m_reply(s, m_requests.size());
  }
  if (!reply.empty()) {
    try {
      ep->send(reinterpret_cast<const ipc::cmd_hdr_t*>(reply.data()));
    } catch (...) {
    }
  }
  // Stored only after the reply was sent, so once wait_requests returns, the replies to those
  // requests are already out.
  std::lock_guard lock(m_mutex);
  m_requests.push_back(std::move(r));
  m_cv.notify_all();
}

}  // namespace asio_test
