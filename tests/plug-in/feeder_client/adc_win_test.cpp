// The Windows feeder client over a scripted feeder: this program, started as the feeder with
// TARNEL_ADC_PEER set, answers each request opcode from a per-opcode reply list and answers the
// probe opcode with every opcode it received. Covers the shared feeder of a process (one child for
// managers made on two threads, stopped by the last unsubscribe, launched again afterwards) and
// the reply typing of the rate and latency requests.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/feeder_client/adc.deliver_change.h"
#include "plug-in/feeder_client/adc.pipe.h"
#include "plug-in/feeder_client/adc.subprocess.win32.h"
#include "shared/ipc/cmd_json_endpoint.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/ipc/cmd_samples.h"
#include "shared/ipc/cmd_ticket_id.h"
#include "shared/ipc/unix_domain_connection.h"
#include "shared/text_convert.win32.h"
#include "shared/threading_utils.win32.h"
#include "tests/shared/ipc/win_pipe_peer.h"

namespace {

constexpr wchar_t peer_env[] = L"TARNEL_ADC_PEER";
constexpr ipc::cmd_opcode_t probe_opcode = static_cast<ipc::cmd_opcode_t>(4000);
constexpr ipc::cmd_opcode_t emit_opcode = static_cast<ipc::cmd_opcode_t>(4001);  // body: {"n": count}
constexpr ipc::cmd_opcode_t no_stream_opcode = static_cast<ipc::cmd_opcode_t>(4002);  // script key: never connect
constexpr ipc::cmd_opcode_t stream_name_opcode = static_cast<ipc::cmd_opcode_t>(4003);  // answers the last "sock_name"
constexpr uint32_t stream_blocks = 1200;

// The scripted feeder. Its script: {"<opcode>": [reply, reply, ...]}; an opcode without replies left
// is answered null.
class peer_sink_t : public ipc::cmd_json_endpoint_sink_t {
 public:
  explicit peer_sink_t(const ipc::json& script) {
    for (const auto& [key, replies] : script.items())
      for (const auto& r : replies) m_replies[std::stoi(key)].push_back(r);
  }
  void on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) override {
    // A script entry for cmd_exit makes a hung feeder: neither the exit command nor the end of its
    // input ends it.
    if (cmd->opcode == ipc::cmd_exit) {
      if (m_replies.count(ipc::cmd_exit) == 0) end();
      return;
    }
    cmd_json_endpoint_sink_t::on_cmd(cmd, ep);
  }
  ~peer_sink_t() {
    if (m_stream.joinable()) m_stream.join();
  }
  void on_cmd_json(const ipc::cmd_hdr_t* cmd, const ipc::json& body, ipc::cmd_json_endpoint_t* ep) override {
    if (cmd->opcode == ipc::cmd_ad_start) {
      m_sock_name = body.at(ipc::cmd_key_sock_name).get<std::string>();
      if (m_replies.count(no_stream_opcode) == 0) start_stream(m_sock_name);
    }
    if (!(cmd->flags & ipc::cmd_flag_sync)) return;
    ipc::json reply;
    if (cmd->opcode == probe_opcode) {
      reply = m_seen;
    } else if (cmd->opcode == stream_name_opcode) {
      reply = m_sock_name;
    } else if (cmd->opcode == emit_opcode) {
      // Change events of device d1 whose "ch_flags" count up from 1 (the undefined bits travel as
      // they came), all sent before the reply.
      for (uint32_t i = 1; i <= body.at("n").get<uint32_t>(); ++i)
        ep->send(ipc::cmd_audio_device_changed, ipc::json{{"dev_id", "d1"}, {"ch_flags", i << 16}});
    } else {
      m_seen.push_back(cmd->opcode);
      auto& list = m_replies[cmd->opcode];
      if (!list.empty()) {
        reply = list.front();
        list.pop_front();
      }
    }
    ep->send(static_cast<ipc::cmd_opcode_t>(cmd->opcode), ipc::cmd_flag_reply, cmd->ticket_id, reply);
  }
  void on_cmd_connection_broken(ipc::cmd_endpoint_t*) override {
    if (m_replies.count(ipc::cmd_exit) == 0) end();  // a hung feeder stays until its job ends it
  }
  void wait_end() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_ended; });
  }

 private:
  // Connects to the device stream and sends stream_blocks samples requests of 480 frames, 2 in and
  // 2 out, each waiting for its reply; the inputs carry the block number.
  void start_stream(const std::string& name) {
    m_con = ipc::udcln_connect(name);
    if (!m_con) return;
    m_stream = std::thread([con = m_con] {
      constexpr uint32_t frames = 480;
      std::vector<float> in(frames * 2);
      for (uint32_t block = 0; block < stream_blocks; ++block) {
        for (float& v : in) v = static_cast<float>(block);
        const float* ptrs[2] = {in.data(), in.data() + frames};
        ipc::cmd_samples_t s;
        s.flags = ipc::cmd_flag_sync;
        s.ticket_id = block + 1;
        s.frames = frames;
        s.channels = 2;
        s.out_channels = 2;
        auto frame = ipc::cmd_samples_build(s, ptrs);
        HANDLE h = ipc::udcon_fd(con);
        if (!win_test::io_all(h, frame.data(), DWORD(frame.size()), false)) return;
        std::vector<uint8_t> reply(frame.size());
        if (!win_test::io_all(h, reply.data(), DWORD(reply.size()), true)) return;
      }
    });
  }
  std::shared_ptr<ipc::udcon_t> m_con;
  std::thread m_stream;
  std::string m_sock_name;

  void end() {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_cv.notify_all();
  }
  std::map<int, std::deque<ipc::json>> m_replies;
  ipc::json m_seen = ipc::json::array();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_ended = false;
};

int peer_main() {
  wchar_t text[4096] = {};
  ::GetEnvironmentVariableW(peer_env, text, 4096);
  std::string script;
  for (const wchar_t* c = text; *c; ++c) script.push_back(static_cast<char>(*c));
  cmd_ticket_id_reset(100000);  // as the feeder: its events never take the ticket of a request
  peer_sink_t sink(ipc::json::parse(script));
  ipc::cmd_json_endpoint_t ep(::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE), &sink);
  ep.run_on_thread("peer");
  sink.wait_end();
  ep.run_exit();
  return 0;
}

std::wstring own_path() {
  wchar_t exe[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  return exe;
}

// Makes the next launches start this program as the scripted feeder.
void script_peer(const ipc::json& script) {
  const std::string text = script.dump();
  ::SetEnvironmentVariableW(peer_env, std::wstring(text.begin(), text.end()).c_str());
  asio::adm_subprocess_set_feeder_path_for_tests(own_path());
}

struct listener_t : asio::audio_device_change_it {};

const ipc::json device_list = ipc::json::array({{{"dev_id", "d1"}, {"name", "Peer device"}}});

// Stops the shared feeder through the last unsubscribe; true when its process ended within 1 s.
bool stop_feeder(const std::shared_ptr<asio::adm_cx_t>& adm) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(adm->feeder_pid));
  listener_t last;
  asio::adm_subscribe(adm, &last);
  asio::adm_unsubscribe(adm, &last);
  const bool ended = process && ::WaitForSingleObject(process, 1000) == WAIT_OBJECT_0;
  if (process) ::CloseHandle(process);
  return ended;
}

}  // namespace

TEST(adc_win_shared, managers_made_on_two_threads_share_one_feeder) {
  script_peer(ipc::json::object());
  std::shared_ptr<asio::adm_cx_t> a, b;
  std::thread ta([&] { a = asio::adm_create(); });
  std::thread tb([&] { b = asio::adm_create(); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  const int first_pid = a->feeder_pid;
  EXPECT_GT(first_pid, 0);

  listener_t one, two;
  asio::adm_subscribe(a, &one);
  asio::adm_subscribe(b, &two);
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(first_pid));
  ASSERT_NE(process, nullptr);
  asio::adm_unsubscribe(a, &one);
  EXPECT_EQ(::WaitForSingleObject(process, 0), WAIT_TIMEOUT);  // a listener is left
  asio::adm_unsubscribe(b, &two);
  EXPECT_EQ(::WaitForSingleObject(process, 1000), WAIT_OBJECT_0);
  ::CloseHandle(process);

  auto c = asio::adm_create();
  ASSERT_TRUE(c);
  EXPECT_NE(c->feeder_pid, first_pid);
  EXPECT_TRUE(stop_feeder(c));
}

TEST(adc_win_shared, a_failed_launch_answers_empty_and_the_next_call_launches) {
  asio::adm_subprocess_set_feeder_path_for_tests(L"C:\\nowhere\\tarnel-feeder.exe");
  EXPECT_FALSE(asio::adm_create());
  script_peer(ipc::json::object());
  auto adm = asio::adm_create();
  ASSERT_TRUE(adm);
  EXPECT_TRUE(stop_feeder(adm));
}

TEST(adc_win_shared, a_feeder_that_ignores_the_exit_command_ends_with_its_job) {
  script_peer({{std::to_string(ipc::cmd_exit), {false}}});
  auto adm = asio::adm_create();
  ASSERT_TRUE(adm);
  EXPECT_TRUE(stop_feeder(adm));  // nothing waits for the child; closing the job ends it
}

TEST(adc_win_replies, rate_and_latency_replies_are_typed) {
  script_peer({{std::to_string(ipc::cmd_adm_enum), {device_list}},
               {std::to_string(ipc::cmd_ad_latency), {nullptr, true}},
               {std::to_string(ipc::cmd_ad_sample_rates), {nullptr, "x", {48000, true}}},
               {std::to_string(ipc::cmd_ad_buffer_sizes), {{512, true}}},
               {std::to_string(ipc::cmd_ad_set_sample_rate), {1}}});
  auto adm = asio::adm_create();
  ASSERT_TRUE(adm);
  auto devices = asio::adm_enum(adm, false);
  ASSERT_EQ(devices.size(), 1u);
  const auto& dev = devices[0];

  EXPECT_EQ(asio::ad_latency(dev, true), 0);
  EXPECT_EQ(asio::ad_latency(dev, true), 1);
  EXPECT_EQ(asio::ad_sample_rates(dev), std::vector<double>{});
  auto throws = [](auto&& call, int id, const std::string& text) {
    try {
      call();
      ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const ipc::json::exception& e) {
      EXPECT_EQ(e.id, id);
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  };
  throws([&] { asio::ad_sample_rates(dev); }, 305, "cannot use operator[] with a numeric argument with string");
  throws([&] { asio::ad_sample_rates(dev); }, 302, "type must be number, but is boolean");
  EXPECT_EQ(asio::ad_buffer_sizes(dev, 48000.0), (std::vector<int>{512, 1}));
  throws([&] { asio::ad_set_sample_rate(dev, 48000.0); }, 302, "type must be boolean, but is number");

  // Not finite: refused before anything is sent, so the shared feeder never sees a null rate.
  EXPECT_FALSE(asio::ad_set_sample_rate(dev, std::nan("")));
  EXPECT_FALSE(asio::ad_set_sample_rate(dev, INFINITY));
  EXPECT_EQ(asio::ad_buffer_sizes(dev, std::nan("")), std::vector<int>{});
  const ipc::json seen = asio::adc_request(adm, probe_opcode, ipc::json::object());
  EXPECT_EQ(seen, (ipc::json{ipc::cmd_adm_enum, ipc::cmd_ad_latency, ipc::cmd_ad_latency, ipc::cmd_ad_sample_rates,
                             ipc::cmd_ad_sample_rates, ipc::cmd_ad_sample_rates, ipc::cmd_ad_buffer_sizes,
                             ipc::cmd_ad_set_sample_rate}));
  EXPECT_TRUE(stop_feeder(adm));
}

namespace {
std::mutex g_joins_mutex;
std::vector<DWORD> g_joins;
HANDLE __stdcall count_join(const wchar_t*, unsigned long* index) {
  std::lock_guard lock(g_joins_mutex);
  g_joins.push_back(::GetCurrentThreadId());
  *index = 0;
  return nullptr;
}

using get_description_t = HRESULT(WINAPI*)(HANDLE, PWSTR*);
std::string thread_name(DWORD id) {
  static const auto get = reinterpret_cast<get_description_t>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  std::string name;
  HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
  PWSTR text = nullptr;
  if (thread && get && SUCCEEDED(get(thread, &text)) && text) {
    name = shared::to_utf8(text);
    ::LocalFree(text);
  }
  if (thread) ::CloseHandle(thread);
  return name;
}

struct block_counter_t : asio::audio_callback_it {
  std::mutex mutex;
  std::condition_variable cv;
  uint32_t blocks = 0;
  DWORD thread = 0;
  int frames = 0, inputs = 0, outputs = 0;
  float last_input = -1;
  std::string name;
  void process_block(asio::audio_callback_cx_t* cx) override {
    std::lock_guard lock(mutex);
    if (blocks == 0) {
      thread = ::GetCurrentThreadId();
      name = thread_name(thread);
    }
    frames = cx->frames;
    inputs = cx->num_inputs;
    outputs = cx->num_outputs;
    last_input = cx->inputs ? cx->inputs[1][479] : -1;
    ++blocks;
    cv.notify_all();
  }
};
}  // namespace

namespace {
// Records the order and the thread of its notifications; asks the feeder from inside each one.
struct order_listener_t : asio::audio_device_change_it {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<unsigned> flags;
  std::vector<std::string> threads;
  int concurrent = 0, max_concurrent = 0;
  void audio_device_changed(const std::shared_ptr<asio::adm_cx_t>&, const std::shared_ptr<asio::ad_cx_t>& ad, unsigned f) override {
    {
      std::lock_guard lock(mutex);
      max_concurrent = std::max(max_concurrent, ++concurrent);
    }
    asio::ad_latency(ad, false);  // a request from the notification: answered, no deadlock
    std::lock_guard lock(mutex);
    --concurrent;
    flags.push_back(f >> 16);
    threads.push_back(thread_name(::GetCurrentThreadId()));
    cv.notify_all();
  }
};
}  // namespace

TEST(adc_win_notifications, delivered_one_at_a_time_in_arrival_order) {
  script_peer({{std::to_string(ipc::cmd_adm_enum), {device_list}}});
  auto adm = asio::adm_create();
  ASSERT_TRUE(adm);
  ASSERT_EQ(asio::adm_enum(adm, false).size(), 1u);
  order_listener_t listener;
  listener_t keeper;  // keeps the feeder running after the listener leaves
  asio::adm_subscribe(adm, &keeper);
  asio::adm_subscribe(adm, &listener);
  asio::adc_request(adm, emit_opcode, ipc::json{{"n", 20}});
  {
    std::unique_lock lock(listener.mutex);
    ASSERT_TRUE(listener.cv.wait_for(lock, std::chrono::seconds(10), [&] { return listener.flags.size() == 20; }));
    for (unsigned i = 0; i < 20; ++i) EXPECT_EQ(listener.flags[i], i + 1);
    EXPECT_EQ(listener.max_concurrent, 1);
    EXPECT_EQ(listener.threads.front(), "adm_deliver_change_t");
  }
  // After the unsubscribe returns, nothing more reaches the listener.
  asio::adc_request(adm, emit_opcode, ipc::json{{"n", 50}});
  asio::adm_unsubscribe(adm, &listener);
  size_t at_unsubscribe;
  {
    std::lock_guard lock(listener.mutex);
    at_unsubscribe = listener.flags.size();
  }
  asio::adm_deliver_change_t::instance().drain();
  {
    std::lock_guard lock(listener.mutex);
    EXPECT_EQ(listener.flags.size(), at_unsubscribe);
  }
  asio::adm_unsubscribe(adm, &keeper);
  EXPECT_TRUE(stop_feeder(adm));
}

TEST(adc_win_stream, blocks_on_a_named_real_time_thread_until_the_stop) {
  shared::set_mmcss_join_for_tests(&count_join);
  script_peer({{std::to_string(ipc::cmd_adm_enum), {ipc::json::array({{{"dev_id", "d1"}, {"sr", 48000.0}}})}},
               {std::to_string(ipc::cmd_ad_start), {true}}});
  auto adm = asio::adm_create();
  ASSERT_TRUE(adm);
  auto devices = asio::adm_enum(adm, false);
  ASSERT_EQ(devices.size(), 1u);
  block_counter_t counter;
  ASSERT_TRUE(asio::ad_start(devices[0], &counter));
  // The pipe "\\.\pipe\com.veltrona.tarnel.<pid>.<dev_id>", which the peer could open.
  EXPECT_EQ(asio::adc_request(adm, stream_name_opcode, ipc::json::object()),
            "com.veltrona.tarnel." + std::to_string(::GetCurrentProcessId()) + ".d1");
  {
    std::unique_lock lock(counter.mutex);
    ASSERT_TRUE(counter.cv.wait_for(lock, std::chrono::seconds(20), [&] { return counter.blocks >= 1000; }));
    EXPECT_EQ(counter.name, "ad_event_sink_t");
    EXPECT_EQ(counter.frames, 480);
    EXPECT_EQ(counter.inputs, 2);
    EXPECT_EQ(counter.outputs, 2);
    EXPECT_GE(counter.last_input, 1.0f);  // the peer's block number
  }
  {
    std::lock_guard lock(g_joins_mutex);
    EXPECT_EQ(std::count(g_joins.begin(), g_joins.end(), counter.thread), 1);
  }
  asio::ad_stop_sync(devices[0], &counter);
  uint32_t at_stop;
  {
    std::lock_guard lock(counter.mutex);
    at_stop = counter.blocks;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(counter.mutex);
    EXPECT_EQ(counter.blocks, at_stop);
  }
  shared::set_mmcss_join_for_tests(nullptr);
  EXPECT_TRUE(stop_feeder(adm));
}

TEST(adc_win_stream, a_true_answer_without_the_feeders_connection_starts_nothing) {
  script_peer({{std::to_string(ipc::cmd_adm_enum), {device_list}},
               {std::to_string(ipc::cmd_ad_start), {true}},
               {std::to_string(no_stream_opcode), {true}}});
  auto adm = asio::adm_create();
  ASSERT_TRUE(adm);
  auto devices = asio::adm_enum(adm, false);
  ASSERT_EQ(devices.size(), 1u);
  block_counter_t counter;
  EXPECT_FALSE(asio::ad_start(devices[0], &counter));  // the accept ends empty after its bounded wait
  EXPECT_TRUE(stop_feeder(adm));
}

int main(int argc, char** argv) {
  if (::GetEnvironmentVariableW(peer_env, nullptr, 0) > 0) return peer_main();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
