// The Windows feeder client over the real tarnel-feeder.exe and the test ASIO driver registered in
// the prefix: the device's properties through the shared feeder, and a started stream.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plug-in/feeder_client/adc.pipe.h"
#include "shared/ipc/cmd_opcode.h"
#include "tests/log_capture.h"
#include "tests/plug-in/feeder_client/adc_win_fixture.h"
#include "tests/feeder/asio/asio_feeder_peer.h"
#include "tests/feeder/asio/asio_test_config.h"

namespace {
struct listener_t : asio::audio_device_change_it {};

// Writes the block's number on every output; records the number that comes back on input 0.
struct counter_t : asio::audio_callback_it {
  std::mutex mutex;
  std::condition_variable cv;
  int blocks = 0, frames = 0;
  float returned = 0;   // the last number seen on input 0
  int returned_at = 0;  // the block in which it was seen
  void process_block(asio::audio_callback_cx_t* cx) override {
    std::lock_guard lock(mutex);
    frames = cx->frames;
    ++blocks;
    if (cx->num_inputs > 0 && cx->inputs[0][0] != 0.0f) {
      returned = cx->inputs[0][0];
      returned_at = blocks;
    }
    for (int c = 0; c < cx->num_outputs; ++c)
      for (int i = 0; i < cx->frames; ++i) cx->outputs[c][i] = static_cast<float>(blocks);
    cv.notify_all();
  }
};
}  // namespace

TEST(adc_win_feeder, the_test_driver_through_the_shared_feeder) {
  asio_test::clear_registry();
  asio_test::register_driver(
      L"Tarnel Test A", test_asio_clsid_text(0), L"Tarnel Test A",
      asio_test::with(asio_test::loopback_config("Tarnel Test A"),
                      {{"sample_rates", {44100, 48000}},
                       {"buffer_info", {64, 2048, 480, -1}},
                       {"clock", "free"},
                       {"input_latency", 32},
                       {"output_latency", 96}}));
  adc_win_test::feeder_of_the_build_t feeder_path;
  auto adm = asio::adm_create();
  ASSERT_TRUE(adm);
  listener_t keep;
  asio::adm_subscribe(adm, &keep);

  std::shared_ptr<asio::ad_cx_t> dev;
  std::string names;
  for (const auto& d : asio::adm_enum(adm, false)) {
    names += asio::ad_name(d) + ";";
    if (asio::ad_name(d) == "Tarnel Test A") dev = d;
  }
  ASSERT_TRUE(dev) << names;
  EXPECT_EQ(asio::ad_sample_rates(dev), (std::vector<double>{44100, 48000}));
  EXPECT_EQ(asio::ad_buffer_sizes(dev, 48000.0), (std::vector<int>{64, 128, 256, 512, 1024, 2048}));

  counter_t counter;
  ASSERT_TRUE(asio::ad_start(dev, &counter));
  {
    std::unique_lock lock(counter.mutex);
    EXPECT_TRUE(counter.cv.wait_for(lock, std::chrono::seconds(20), [&] { return counter.blocks >= 50; }));
    EXPECT_EQ(counter.frames, 480);
    // What the callback wrote comes back on the inputs, from an earlier block (the loopback's
    // 480-frame delay plus the feeder's own buffering).
    EXPECT_GT(counter.returned, 0.0f);
    EXPECT_LT(counter.returned, static_cast<float>(counter.returned_at));
  }
  EXPECT_EQ(asio::ad_latency(dev, true), 32);
  EXPECT_EQ(asio::ad_latency(dev, false), 96);
  asio::ad_stop_sync(dev, &counter);
  int at_stop;
  {
    std::lock_guard lock(counter.mutex);
    at_stop = counter.blocks;
  }
  ::Sleep(100);
  {
    std::lock_guard lock(counter.mutex);
    EXPECT_EQ(counter.blocks, at_stop);  // no callback after the stop returned
  }

  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(adm->feeder_pid));
  asio::adm_unsubscribe(adm, &keep);
  EXPECT_EQ(::WaitForSingleObject(process, 1000), WAIT_OBJECT_0);
  ::CloseHandle(process);
  asio_test::clear_registry();
}

namespace {
struct list_counter_t : asio::audio_device_change_it {
  std::mutex mutex;
  std::vector<size_t> sizes;  // the device list at each list change
  void audio_device_list_changed(std::shared_ptr<asio::adm_cx_t> const& m) override {
    const size_t n = asio::adm_enum(m, false).size();
    std::lock_guard lock(mutex);
    sizes.push_back(n);
  }
};
}  // namespace

// The shared feeder killed: every listener hears the list empty and then listed by a new feeder,
// whose device streams again; the instance made meanwhile shares the new feeder.
TEST(adc_win_feeder, a_killed_shared_feeder_is_replaced) {
  asio_test::clear_registry();
  asio_test::register_driver(L"Tarnel Test A", test_asio_clsid_text(0), L"Tarnel Test A",
                             asio_test::host_loopback_config("Tarnel Test A"));
  adc_win_test::feeder_of_the_build_t feeder_path;
  auto adm = asio::adm_create();
  ASSERT_TRUE(adm);
  list_counter_t heard;
  asio::adm_subscribe(adm, &heard);
  ASSERT_FALSE(asio::adm_enum(adm, false).empty());
  const int first = adm->feeder_pid;
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(first));
  ASSERT_TRUE(process);
  ASSERT_TRUE(::TerminateProcess(process, 9));
  ::WaitForSingleObject(process, 5000);
  ::CloseHandle(process);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto replaced = [&] {
    std::lock_guard lock(heard.mutex);
    return heard.sizes.size() >= 2 && heard.sizes.back() > 0;
  };
  while (!replaced() && std::chrono::steady_clock::now() < end) ::Sleep(10);
  ASSERT_TRUE(replaced());
  {
    std::lock_guard lock(heard.mutex);
    EXPECT_EQ(heard.sizes[heard.sizes.size() - 2], 0u);  // the dead feeder's devices went first
  }
  EXPECT_NE(adm->feeder_pid, first);
  EXPECT_EQ(asio::adm_create(), adm);  // the next instance shares the new feeder
  std::shared_ptr<asio::ad_cx_t> dev;
  for (const auto& d : asio::adm_enum(adm, false))
    if (asio::ad_name(d) == "Tarnel Test A") dev = d;
  ASSERT_TRUE(dev);
  counter_t counter;
  ASSERT_TRUE(asio::ad_start(dev, &counter));
  {
    std::unique_lock lock(counter.mutex);
    EXPECT_TRUE(counter.cv.wait_for(lock, std::chrono::seconds(20), [&] { return counter.blocks >= 20; }));
  }
  asio::ad_stop_sync(dev, &counter);
  asio::adm_unsubscribe(adm, &heard);
  asio_test::clear_registry();
}

namespace {
// Every thread of a process suspended while it lives, or until thaw(): a frozen process that still
// holds its pipes open, as a debugger or a stalled machine leaves it. A thread started by one not
// yet suspended is found by the next snapshot.
class frozen_process_t {
 public:
  explicit frozen_process_t(DWORD pid) {
    for (bool found = true; found;) {
      found = false;
      HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
      if (snap == INVALID_HANDLE_VALUE) return;
      THREADENTRY32 entry{};
      entry.dwSize = sizeof entry;
      for (BOOL ok = ::Thread32First(snap, &entry); ok; ok = ::Thread32Next(snap, &entry)) {
        if (entry.th32OwnerProcessID != pid || !m_ids.insert(entry.th32ThreadID).second) continue;
        HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        if (::SuspendThread(thread) == static_cast<DWORD>(-1)) {
          ::CloseHandle(thread);
          continue;
        }
        m_threads.push_back(thread);
        // A suspension is only asked for; the thread's context is given once it has stopped.
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        ::GetThreadContext(thread, &context);
        found = true;
      }
      ::CloseHandle(snap);
    }
  }
  ~frozen_process_t() { thaw(); }
  frozen_process_t(const frozen_process_t&) = delete;
  frozen_process_t& operator=(const frozen_process_t&) = delete;

  size_t threads() const { return m_threads.size(); }
  void thaw() {
    for (HANDLE thread : m_threads) {
      ::ResumeThread(thread);
      ::CloseHandle(thread);
    }
    m_threads.clear();
  }

 private:
  std::set<DWORD> m_ids;
  std::vector<HANDLE> m_threads;
};
}  // namespace

// The shared feeder frozen: the first request waits out the limit and is logged once, the start
// and the request after it fail at once; once the feeder runs again the same feeder answers and
// the device streams. What ended each wait is told by what the feeder got, not by the clock: a
// request sent while it was frozen is answered late once it runs, so one late reply means that
// one request was sent and the others were refused without waiting. Every request comes from this
// thread, which outlives the test.
TEST(adc_win_feeder, a_frozen_shared_feeder_costs_one_time_limit) {
  asio_test::clear_registry();
  asio_test::register_driver(L"Tarnel Test A", test_asio_clsid_text(0), L"Tarnel Test A",
                             asio_test::host_loopback_config("Tarnel Test A"));
  adc_win_test::feeder_of_the_build_t feeder_path;
  log_capture_t log;
  auto adm = asio::adm_create();
  ASSERT_TRUE(adm);
  listener_t keep;
  asio::adm_subscribe(adm, &keep);
  auto device = [&]() -> std::shared_ptr<asio::ad_cx_t> {
    for (const auto& d : asio::adm_enum(adm, false))
      if (asio::ad_name(d) == "Tarnel Test A") return d;
    return nullptr;
  };
  auto dev = device();
  ASSERT_TRUE(dev);
  const int pid = adm->feeder_pid.load();
  counter_t counter;
  {
    frozen_process_t frozen(static_cast<DWORD>(pid));
    ASSERT_GT(frozen.threads(), 0u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(asio::adm_enum(adm, false).empty());
    const auto waited = std::chrono::steady_clock::now() - t0;
    std::printf("frozen feeder: %zu threads suspended, the first request returned after %.2f s (limit %.1f s)\n",
                frozen.threads(), std::chrono::duration<double>(waited).count(),
                std::chrono::duration<double>(asio::adc_request_limit).count());
    EXPECT_GE(waited, asio::adc_request_limit);  // a slow machine only waits longer
    EXPECT_EQ(log.count("did not answer request"), 1);  // the limit ended it
    EXPECT_FALSE(asio::ad_start(dev, &counter));
    EXPECT_TRUE(asio::adm_enum(adm, false).empty());
    EXPECT_EQ(log.count("did not answer request"), 1);
    EXPECT_EQ(log.count("a late reply"), 0);
  }
  // The feeder answers in order: the first request answered in time comes after every late one.
  for (int i = 0; i < 1000 && !device(); ++i) ::Sleep(10);
  ASSERT_EQ(device().get(), dev.get());  // listed again by the same feeder, the same device
  EXPECT_EQ(log.count("a late reply"), 1);  // the start and the request after the first were never sent
  EXPECT_TRUE(log.contains("a late reply (opcode " + std::to_string(static_cast<unsigned>(ipc::cmd_adm_enum)) + ","));
  EXPECT_EQ(adm->feeder_pid.load(), pid);  // thawed, not replaced
  ASSERT_TRUE(asio::ad_start(dev, &counter));
  {
    std::unique_lock lock(counter.mutex);
    EXPECT_TRUE(counter.cv.wait_for(lock, std::chrono::seconds(20), [&] { return counter.blocks >= 20; }));
  }
  asio::ad_stop_sync(dev, &counter);
  asio::adm_unsubscribe(adm, &keep);
  asio_test::clear_registry();
}
