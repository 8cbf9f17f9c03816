// The stand-in device layer through the feeder side of the device access API.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shared/ipc/ch_flags.h"
#include "stand-in/standin_devices.h"

namespace {

using namespace std::chrono_literals;

// A folder of its own per test, removed at the end.
struct temp_folder_t {
  std::string path;
  temp_folder_t() {
    char tmpl[] = "/tmp/standin_devices_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~temp_folder_t() { std::system(("rm -rf " + path).c_str()); }
  std::string file() const { return path + "/feeder_devices.json"; }
  // Replaces the file whole, as an editor saving it does.
  void write(const std::string& text) const {
    const std::string tmp = file() + ".tmp";
    std::ofstream(tmp) << text;
    std::rename(tmp.c_str(), file().c_str());
  }
};

// The command thread of a test: posted tasks wait here until the test runs them.
struct task_queue_t {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  void post(std::function<void()> t) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(t));
    cv.notify_all();
  }
  // Runs tasks until `done` holds or 10 s pass.
  bool run_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      std::unique_lock lock(mutex);
      if (!cv.wait_until(lock, end, [&] { return !tasks.empty(); })) return done();
      auto t = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      t();
    }
    return true;
  }
};

// The late-callbacks notice comes whenever a started device's buffers run late, which a loaded
// machine does at any time: `events` leaves it out, so that a test compares what it provoked.
struct recorder_t : audio_device_change_it {
  std::vector<std::string> all;     // "list" or "<name>:<mask>", in the order they came
  std::vector<std::string> events;  // the same without the late-callbacks notices
  std::vector<std::string> lists;   // the names listed at each list change, joined by ","
  void audio_device_list_changed(const std::shared_ptr<adm_cx_t>& adm) override {
    std::string names;
    for (auto& d : adm_enum(adm, true)) names += (names.empty() ? "" : ",") + ad_name(d);
    lists.push_back(names);
    all.push_back("list");
    events.push_back("list");
  }
  void audio_device_changed(const std::shared_ptr<adm_cx_t>&, const std::shared_ptr<ad_cx_t>& ad,
                            unsigned mask) override {
    all.push_back(ad_name(ad) + ":" + std::to_string(mask));
    if (mask != ch_callbacks_late) events.push_back(all.back());
  }
  bool seen(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  long late(const std::string& name) const {
    return std::count(all.begin(), all.end(), name + ":" + std::to_string(ch_callbacks_late));
  }
};

// Sends a ramp and checks that what comes back is the ramp `delay` frames late.
struct loop_check_t : audio_callback_it {
  uint64_t sent = 0;
  std::atomic<int> blocks{0};
  std::atomic<bool> ok{true};
  int delay = 0;
  std::atomic<int> frames{0};
  void process_block(audio_callback_cx_t* cx) override {
    frames = cx->frames;
    for (int i = 0; i < cx->frames; ++i) {
      const uint64_t p = sent + i;
      const float expect = p < static_cast<uint64_t>(delay) ? 0.0f : static_cast<float>(p - delay + 1);
      if (cx->num_inputs > 0 && cx->inputs[0][i] != expect) ok = false;
      cx->outputs[0][i] = static_cast<float>(p + 1);
    }
    if (cx->time[0].sample_position != sent) ok = false;
    sent += cx->frames;
    ++blocks;
  }
};

bool wait_for(const std::function<bool()>& f) {
  for (int i = 0; i < 5000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return f();
}

const char* two_devices = R"({"devices":[
  {"name":"Zeta","inputs":1,"outputs":1,"sample_rate":48000,"sample_rates":[44100,48000],
   "buffer_size":64,"buffer_sizes":[64,128],"delay":100,"input_latency":7,"output_latency":9},
  {"name":"Alpha","inputs":2,"outputs":2,"mode":"pattern"}]})";

// A manager over the two devices above; Zeta is 8193.
class standin_two : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write(two_devices);
    adm = standin_adm_create(dir.file(), 10ms);
    zeta = adm_find_device(adm, 8193);
  }
  temp_folder_t dir;
  std::shared_ptr<adm_cx_t> adm;
  std::shared_ptr<ad_cx_t> zeta;
};

TEST(standin_devices, without_a_file_the_default_devices) {
  temp_folder_t dir;
  auto adm = standin_adm_create(dir.file(), 20ms);
  auto list = adm_enum(adm, true);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(ad_name(list[0]), "Loopback 2x2");
  EXPECT_EQ(ad_name(list[1]), "Loopback 8x8");
  EXPECT_EQ(ad_sample_rate(list[0]), 48000.0);
  EXPECT_EQ(ad_buffer_size(list[0]), 256);
  EXPECT_EQ(ad_num_input_channels(list[1]), 8);
  EXPECT_EQ(ad_sample_rate(list[1]), 44100.0);
  EXPECT_EQ(adm_enum(adm, false), list);
}

TEST(standin_devices, file_devices_sorted_by_name_with_ids_from_8192) {
  temp_folder_t dir;
  dir.write(two_devices);
  auto adm = standin_adm_create(dir.file(), 20ms);
  auto list = adm_enum(adm, false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(ad_name(list[0]), "Alpha");
  EXPECT_EQ(ad_name(list[1]), "Zeta");
  EXPECT_EQ(ad_dev_id(list[0]), 8192u);
  EXPECT_EQ(ad_dev_id(list[1]), 8193u);
  EXPECT_EQ(adm_find_device(adm, 8193), list[1]);
  EXPECT_EQ(adm_find_device(adm, 8194), nullptr);
  EXPECT_EQ(adm_find_device(adm, 0), nullptr);
  EXPECT_EQ(adm_default_device(adm, true), list[0]);
  EXPECT_EQ(adm_default_device(adm, false), list[0]);
  EXPECT_EQ(ad_latency(list[1], true), 7);
  EXPECT_EQ(ad_latency(list[1], false), 9);
  EXPECT_EQ(ad_sample_rates(list[1]), (std::vector<double>{44100.0, 48000.0}));
  EXPECT_EQ(ad_buffer_sizes(list[1], 96000.0), (std::vector<int>{64, 128}));
  EXPECT_TRUE(ad_is_active(list[1]));
  EXPECT_EQ(ad_manager(list[1]), adm);
  EXPECT_FALSE(ad_instance_uid(list[1]).empty());
  EXPECT_NE(ad_instance_uid(list[0]), ad_instance_uid(list[1]));
}

TEST(standin_devices, a_broken_file_gives_no_device) {
  temp_folder_t dir;
  dir.write("{\"devices\":");
  auto adm = standin_adm_create(dir.file(), 20ms);
  EXPECT_TRUE(adm_enum(adm, true).empty());
  EXPECT_EQ(adm_default_device(adm, true), nullptr);
}

TEST_F(standin_two, started_loopback_returns_what_was_sent_after_the_delay) {
  loop_check_t cb;
  cb.delay = 100;
  ASSERT_TRUE(ad_start(zeta, &cb));
  EXPECT_FALSE(ad_start(zeta, &cb));  // registered already
  ASSERT_TRUE(wait_for([&] { return cb.blocks >= 20; }));
  ad_stop_sync(zeta, &cb);
  const int blocks = cb.blocks;
  EXPECT_TRUE(cb.ok);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(cb.blocks, blocks);  // not called after the stop
}

// Zeta's delay of 100 frames holds at buffers of 64; at 128 its outputs come back a buffer later,
// and its latencies grow by the frames that adds (theirs is 16 in the file), so that what it
// reports follows the loop it runs.
TEST_F(standin_two, latencies_follow_a_buffer_that_outgrows_the_delay) {
  const struct {
    int buffer, loop_delay;
  } rows[] = {{64, 100}, {128, 128}, {64, 100}};
  for (auto const& r : rows) {
    ASSERT_TRUE(ad_set_buffer_size(zeta, r.buffer));
    loop_check_t cb;
    cb.delay = r.loop_delay;
    ASSERT_TRUE(ad_start(zeta, &cb));
    ASSERT_TRUE(wait_for([&] { return cb.blocks >= 20; }));
    EXPECT_EQ(ad_latency(zeta, true) + ad_latency(zeta, false) - 16, r.loop_delay - 100) << r.buffer;
    ad_stop_sync(zeta, &cb);
    EXPECT_TRUE(cb.ok) << "the loop's delay at a buffer of " << r.buffer;
  }
}

// Two receivers on one device hear the same inputs; their outputs are summed.
TEST_F(standin_two, two_callbacks_share_the_device) {
  // Each sends half the ramp of the device position; once both are in, the loop carries the sum.
  struct half_t : audio_callback_it {
    std::atomic<int> blocks{0};
    std::atomic<int64_t>* both_from = nullptr;  // the first position at which both send
    std::atomic<bool> ok{true};
    std::atomic<int> checked{0};
    void process_block(audio_callback_cx_t* cx) override {
      const uint64_t p = cx->time[0].sample_position;
      if (!both_from) {
        int64_t none = -1;
        partner_from->compare_exchange_strong(none, static_cast<int64_t>(p));
      }
      for (int i = 0; i < cx->frames; ++i) {
        const uint64_t at = p + i;
        const int64_t from = both_from ? both_from->load() : -1;
        if (from >= 0 && at >= static_cast<uint64_t>(from) + 100) {
          if (cx->inputs[0][i] != static_cast<float>(at - 100 + 1)) ok = false;
          ++checked;
        }
        cx->outputs[0][i] = static_cast<float>(at + 1) / 2.0f;
      }
      ++blocks;
    }
    std::atomic<int64_t>* partner_from = nullptr;
  } a, b;
  std::atomic<int64_t> from{-1};
  a.both_from = &from;
  b.partner_from = &from;
  ASSERT_TRUE(ad_start(zeta, &a));
  ASSERT_TRUE(ad_start(zeta, &b));
  ASSERT_TRUE(wait_for([&] { return a.checked >= 64 * 20; }));
  ad_stop_sync(zeta, &b);
  ad_stop_sync(zeta, &a);
  EXPECT_TRUE(a.ok);
}

TEST_F(standin_two, sample_rate_and_buffer_size_changes) {
  task_queue_t q;
  std::vector<std::string> resyncs;
  adm_set_host(adm, {[&](std::function<void()> t) { q.post(std::move(t)); },
                     [&](const std::shared_ptr<ad_cx_t>& ad) { resyncs.push_back(ad_name(ad)); }});
  recorder_t rec;
  adm_subscribe(adm, &rec);

  EXPECT_FALSE(ad_set_sample_rate(zeta, 96000.0));  // not listed
  EXPECT_TRUE(ad_set_sample_rate(zeta, 44100.0));   // stopped: stored, nothing announced
  EXPECT_EQ(ad_sample_rate(zeta), 44100.0);
  EXPECT_TRUE(ad_set_buffer_size(zeta, 128));
  EXPECT_FALSE(ad_set_buffer_size(zeta, 100));
  EXPECT_EQ(ad_buffer_size(zeta), 128);
  EXPECT_TRUE(rec.events.empty());

  loop_check_t cb;
  cb.delay = 128;  // the delay of 100 is below the buffer size now
  ASSERT_TRUE(ad_start(zeta, &cb));
  // The start is announced as a restart (0x40000), posted to the host.
  ASSERT_TRUE(q.run_until([&] { return rec.seen("Zeta:262144"); }));
  EXPECT_EQ(rec.events, std::vector<std::string>{"Zeta:262144"});
  rec.events.clear();
  EXPECT_FALSE(ad_set_sample_rate(zeta, 44100.0));  // already in effect on a started device
  EXPECT_TRUE(ad_set_sample_rate(zeta, 48000.0));   // restarts and announces at once
  EXPECT_EQ(rec.events, std::vector<std::string>{"Zeta:2"});

  // A started device asks the plug-in first, and changes only in the resync.
  EXPECT_TRUE(ad_set_buffer_size(zeta, 64));
  EXPECT_EQ(resyncs, std::vector<std::string>{"Zeta"});
  EXPECT_EQ(ad_buffer_size(zeta), 128);
  ASSERT_TRUE(ad_resync(zeta));
  EXPECT_EQ(ad_buffer_size(zeta), 64);
  // The resync is a restart, with the new size: 0x40008.
  ASSERT_TRUE(q.run_until([&] { return rec.seen("Zeta:262152"); }));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"Zeta:2", "Zeta:262152"}));
  ASSERT_TRUE(wait_for([&] { return cb.frames == 64; }));
  ad_stop_sync(zeta, &cb);
  EXPECT_TRUE(ad_resync(zeta));  // stopped: nothing to do
  adm_unsubscribe(adm, &rec);
}

TEST(standin_devices, file_changes_are_list_and_device_changes) {
  temp_folder_t dir;
  dir.write(two_devices);
  auto adm = standin_adm_create(dir.file(), 10ms);
  task_queue_t q;
  adm_set_host(adm, {[&](std::function<void()> t) { q.post(std::move(t)); }, nullptr});
  recorder_t rec;
  adm_subscribe(adm, &rec);
  auto zeta = adm_find_device(adm, 8193);
  loop_check_t cb;
  cb.delay = 100;
  ASSERT_TRUE(ad_start(zeta, &cb));
  ASSERT_TRUE(q.run_until([&] { return rec.seen("Zeta:262144"); }));
  EXPECT_EQ(rec.events, std::vector<std::string>{"Zeta:262144"});  // started: 0x40000
  rec.events.clear();

  // Zeta loses its input and changes rate; Alpha goes; Beta comes.
  dir.write(R"({"devices":[
    {"name":"Zeta","inputs":0,"outputs":1,"sample_rate":44100,"sample_rates":[44100,48000],
     "buffer_size":64,"buffer_sizes":[64,128],"delay":100},
    {"name":"Beta"}]})");
  // One reload tells both, the list first.
  ASSERT_TRUE(q.run_until([&] { return rec.seen("Zeta:34"); }));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"list", "Zeta:34"}));  // 0x22
  auto list = adm_enum(adm, true);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(ad_name(list[0]), "Beta");
  EXPECT_EQ(ad_dev_id(list[0]), 8194u);
  EXPECT_EQ(list[1], zeta);
  EXPECT_EQ(ad_sample_rate(zeta), 44100.0);
  EXPECT_EQ(ad_num_input_channels(zeta), 0);
  EXPECT_EQ(adm_find_device(adm, 8192), nullptr);

  // A broken file changes nothing; the same content again says nothing.
  rec.events.clear();
  dir.write("{");
  std::this_thread::sleep_for(50ms);
  dir.write(R"({"devices":[
    {"name":"Zeta","inputs":0,"outputs":1,"sample_rate":44100,"sample_rates":[44100,48000],
     "buffer_size":64,"buffer_sizes":[64,128],"delay":100},
    {"name":"Beta"},{"name":"Alpha"}]})");
  ASSERT_TRUE(q.run_until([&] { return rec.seen("list"); }));
  EXPECT_EQ(rec.events, std::vector<std::string>{"list"});
  EXPECT_EQ(ad_dev_id(adm_enum(adm, true)[0]), 8192u);  // Alpha keeps its id

  // The file's removal brings the defaults back; the started Zeta keeps running off the list.
  rec.events.clear();
  std::remove(dir.file().c_str());
  ASSERT_TRUE(q.run_until([&] { return rec.seen("list"); }));
  EXPECT_EQ(rec.events, std::vector<std::string>{"list"});
  EXPECT_EQ(ad_name(adm_enum(adm, true)[0]), "Loopback 2x2");
  const int blocks = cb.blocks;
  ASSERT_TRUE(wait_for([&] { return cb.blocks > blocks + 5; }));
  ad_stop_sync(zeta, &cb);
  adm_unsubscribe(adm, &rec);
}

// The started Zeta's buffers are held three periods each, so that every start of its clock ends
// in a late-callbacks notice; each change of the file waits until that notice is posted, so that
// it stands before the reload in the host's queue. The waits still take each list change, in order.
TEST_F(standin_two, list_changes_in_order_while_the_callbacks_come_late) {
  task_queue_t q;
  adm_set_host(adm, {[&](std::function<void()> t) { q.post(std::move(t)); }, nullptr});
  recorder_t rec;
  adm_subscribe(adm, &rec);
  struct held_t : audio_callback_it {
    std::atomic<int> starts{0}, since_start{0};
    void process_block(audio_callback_cx_t* cx) override {
      if (cx->time[0].sample_position == 0) {
        since_start = 0;
        ++starts;
      }
      ++since_start;
      std::this_thread::sleep_for(4ms);  // 64 frames: 1.33 ms a period at 48 kHz, 1.45 ms at 44.1 kHz
    }
  } held;
  ASSERT_TRUE(ad_start(zeta, &held));
  ASSERT_TRUE(q.run_until([&] { return rec.seen("Zeta:262144"); }));

  const auto zeta_at = [](int rate) {
    return R"({"name":"Zeta","inputs":1,"outputs":1,"sample_rate":)" + std::to_string(rate) +
           R"(,"sample_rates":[44100,48000],"buffer_size":64,"buffer_sizes":[64,128],"delay":100})";
  };
  struct step_t {
    std::string file;  // empty: the file is removed
    const char* listed;
    std::vector<std::string> events;
  };
  const std::vector<step_t> steps = {
      {R"({"devices":[{"name":"Alpha","inputs":2,"outputs":2,"mode":"pattern"},{"name":"Beta"},)" +
           zeta_at(44100) + "]}",
       "Alpha,Beta,Zeta", {"list", "Zeta:2"}},
      {R"({"devices":[{"name":"Beta"},)" + zeta_at(48000) + "]}", "Beta,Zeta", {"list", "Zeta:2"}},
      {R"({"devices":[{"name":"Gamma"},)" + zeta_at(44100) + "]}", "Gamma,Zeta", {"list", "Zeta:2"}},
      {"", "Loopback 2x2,Loopback 8x8", {"list"}},  // Zeta runs on off the list
  };
  std::vector<std::string> lists_expected;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].listed);
    // The sixth late buffer of this start posts the notice; the eighth has seen it posted.
    ASSERT_TRUE(wait_for([&] { return held.starts == int(i) + 1 && held.since_start >= 8; }));
    rec.events.clear();
    if (steps[i].file.empty()) std::remove(dir.file().c_str());
    else dir.write(steps[i].file);
    ASSERT_TRUE(q.run_until([&] { return rec.seen("list"); }));
    EXPECT_EQ(rec.events, steps[i].events);
    EXPECT_EQ(rec.late("Zeta"), long(i) + 1);  // the notice came first, and did not end the wait
    lists_expected.push_back(steps[i].listed);
  }
  EXPECT_EQ(rec.lists, lists_expected);
  ad_stop_sync(zeta, &held);
  adm_unsubscribe(adm, &rec);
}

TEST(standin_devices, shutdown_stops_started_devices) {
  temp_folder_t dir;
  auto adm = standin_adm_create(dir.file(), 20ms);
  auto dev = adm_enum(adm, true)[0];
  loop_check_t cb;
  cb.delay = 512;
  ASSERT_TRUE(ad_start(dev, &cb));
  ASSERT_TRUE(wait_for([&] { return cb.blocks >= 2; }));
  adm_shutdown(adm);
  const int blocks = cb.blocks;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(cb.blocks, blocks);
  EXPECT_TRUE(cb.ok);
}

}  // namespace

// A device whose buffer callbacks come late (each takes three periods): the sixth late one is
// reported once as 0x80000, posted to the host; a restart may report again.
TEST_F(standin_two, late_callbacks_are_reported_once_a_start) {
  task_queue_t q;
  adm_set_host(adm, {[&](std::function<void()> t) { q.post(std::move(t)); }, nullptr});
  recorder_t rec;
  adm_subscribe(adm, &rec);
  struct slow_t : audio_callback_it {
    std::atomic<int> blocks{0};
    void process_block(audio_callback_cx_t*) override {
      ++blocks;
      std::this_thread::sleep_for(4ms);  // 64 frames at 48 kHz: 1.33 ms a period
    }
  } slow;
  ASSERT_TRUE(ad_start(zeta, &slow));
  ASSERT_TRUE(q.run_until([&] { return rec.late("Zeta") == 1; }));
  const int blocks_at_report = slow.blocks;
  ASSERT_TRUE(wait_for([&] { return slow.blocks > blocks_at_report + 20; }));
  q.run_until([&] {  // what was posted meanwhile
    std::lock_guard lock(q.mutex);
    return q.tasks.empty();
  });
  EXPECT_EQ(rec.late("Zeta"), 1);
  ad_stop_sync(zeta, &slow);
  adm_unsubscribe(adm, &rec);
}
