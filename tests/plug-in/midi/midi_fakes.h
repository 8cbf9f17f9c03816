#pragma once
// Test doubles of the MIDI clock's time source and of the system's MIDI outputs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plug-in/midi/mc_generator.h"
#include "plug-in/midi/midi_port.h"

// Virtual time: every wait returns at once with the clock moved on by the wait's length, until a wait
// would pass `limit`. That wait blocks on the generator's condition variable (so only a stop ends it)
// and from then on the clock runs freely. With an infinite limit the clock never blocks.
class fake_time_t final : public mc_time_it {
 public:
  explicit fake_time_t(long double limit = std::numeric_limits<long double>::infinity(), long double start = 100.0L)
      : m_now(start), m_limit(limit) {}

  long double now() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
  }

  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, long double seconds) override {
    bool block;
    {
      std::lock_guard<std::mutex> own(m_mutex);
      block = !m_released && m_now + seconds > m_limit;
      if (block) m_blocked = true;
    }
    if (block) {
      m_blocked_cv.notify_all();
      cv.wait(lock);
    }
    std::lock_guard<std::mutex> own(m_mutex);
    if (block) m_released = true;
    m_now += seconds;
  }

  void raise_priority(double period, double, double) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_periods.push_back(period);
  }

  // Waits (real time, generously) until the clock thread has reached the limit.
  bool wait_until_blocked() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_blocked_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_blocked; });
  }

  std::vector<double> periods() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_periods;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_blocked_cv;
  long double m_now;
  long double m_limit;
  bool m_blocked = false;
  bool m_released = false;
  std::vector<double> m_periods;
};

// One message that reached a fake output.
struct midi_record_t {
  std::string port;
  std::vector<uint8_t> bytes;
  bool scheduled = false;  // by send_block, at `at_ms`; else sent at once at time `t`
  double at_ms = 0;
  long double t = 0;
};

// Everything the fake outputs saw; outlives them.
struct fake_midi_log_t {
  std::mutex mutex;
  std::vector<midi_record_t> records;
  std::vector<std::string> opened, closed, started;
  long clock_bytes = 0;
  bool keep_clock = true;  // false: timing-clock bytes are only counted

  std::vector<midi_record_t> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return records;
  }
  long clock_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return clock_bytes;
  }
};

class fake_midi_port_t final : public midi_port_it {
 public:
  fake_midi_port_t(std::string name, std::shared_ptr<fake_midi_log_t> log, std::function<long double()> clock)
      : m_name(std::move(name)), m_log(std::move(log)), m_clock(std::move(clock)) {
    std::lock_guard<std::mutex> lock(m_log->mutex);
    m_log->opened.push_back(m_name);
  }
  ~fake_midi_port_t() override {
    std::lock_guard<std::mutex> lock(m_log->mutex);
    m_log->closed.push_back(m_name);
  }
  std::string name() const override { return m_name; }
  void send_now(const uint8_t* data, int size) override {
    long double t = m_clock();
    std::lock_guard<std::mutex> lock(m_log->mutex);
    bool clock = size == 1 && data[0] == 0xF8;
    if (clock) ++m_log->clock_bytes;
    if (clock && !m_log->keep_clock) return;
    m_log->records.push_back({m_name, std::vector<uint8_t>(data, data + size), false, 0, t});
  }
  void start_background() override {
    std::lock_guard<std::mutex> lock(m_log->mutex);
    m_log->started.push_back(m_name);
  }
  void send_block(const midi_event_t* events, int count, double start_ms, double sample_rate) override {
    std::lock_guard<std::mutex> lock(m_log->mutex);
    for (int i = 0; i < count; ++i)
      m_log->records.push_back({m_name, std::vector<uint8_t>(events[i].data, events[i].data + events[i].size), true,
                                start_ms + events[i].sample_pos * 1000.0 / sample_rate, 0});
  }

 private:
  std::string m_name;
  std::shared_ptr<fake_midi_log_t> m_log;
  std::function<long double()> m_clock;
};

// A system with a settable list of outputs; identifiers are "id:" + name. Outputs named in
// `failing` are listed but refuse to open.
class fake_midi_system_t final : public midi_system_it {
 public:
  explicit fake_midi_system_t(std::function<long double()> clock) : m_clock(std::move(clock)) {}

  void set_outputs(std::vector<std::string> names) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names = std::move(names);
  }
  void set_failing(std::string name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failing.insert(std::move(name));
  }
  void set_now_ms(uint32_t ms) { m_ms = ms; }

  std::vector<midi_port_info_t> outputs() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<midi_port_info_t> list;
    for (const std::string& n : m_names) list.push_back({n, "id:" + n});
    return list;
  }
  std::unique_ptr<midi_port_it> open(const std::string& identifier) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& n : m_names)
      if ("id:" + n == identifier && !m_failing.count(n))
        return std::make_unique<fake_midi_port_t>(n, log, m_clock);
    return nullptr;
  }
  uint32_t now_ms() override { return m_ms; }

  std::shared_ptr<fake_midi_log_t> log = std::make_shared<fake_midi_log_t>();

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_names;
  std::set<std::string> m_failing;
  std::atomic<uint32_t> m_ms{0};
  std::function<long double()> m_clock;
};

// The clock's ticks as the processor forwards them; `on_tick` then runs on the clock thread with the
// number of the tick (from 1).
template <class target_t>
struct forwarding_sink_t final : mc_event_sink_it {
  target_t* target = nullptr;
  std::function<void(int)> on_tick;
  int ticks = 0;
  void on_midi_clock_event() override {
    target->on_midi_clock_event();
    if (on_tick) on_tick(++ticks);
  }
};
