// The feeder client against the real tarnel-feeder child over the stand-in devices: enumeration
// and cached queries, ten seconds of pattern streaming, rate and buffer changes with the resync
// echo, a list change that drops a started device, the feeder killed mid-stream, and shutdown.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <set>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "plug-in/feeder_client/adc.deliver_change.h"
#include "plug-in/feeder_client/adc.pipe.h"
#include "plug-in/feeder_client/adc.subprocess.h"
#include "shared/ipc/cmd_stream_name.h"
#include "tests/log_capture.h"

using namespace std::chrono_literals;

namespace {

const char* const devices_json = R"({"devices": [
  {"name": "Pattern 2x2", "inputs": 2, "outputs": 2, "sample_rate": 48000, "sample_rates": [44100, 48000],
   "buffer_size": 128, "buffer_sizes": [128, 256], "input_latency": 12, "output_latency": 34, "mode": "pattern"},
  {"name": "Loopback 8x8", "inputs": 8, "outputs": 8, "sample_rate": 44100, "sample_rates": [44100],
   "buffer_size": 512, "buffer_sizes": [512]}
]})";

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool reaped(int pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Checks the pattern device's ramp (channel c at device frame p is ((p + 4096 c) & 0xFFFF) / 65536)
// across every block, and writes the inputs back.
struct pattern_callback_t : audio_callback_it {
  std::atomic<int> blocks{0};
  std::atomic<int> gaps{0};
  std::atomic<int> last_frames{0};
  int64_t next = -1;  // the device frame the next block must start at
  void process_block(audio_callback_cx_t* cx) override {
    ++blocks;
    last_frames = cx->frames;
    if (cx->num_inputs < 2 || cx->frames <= 0) {
      ++gaps;
      return;
    }
    const int64_t first = static_cast<int64_t>(cx->inputs[0][0] * 65536.0f);
    if (next >= 0 && first != (next & 0xFFFF)) ++gaps;
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < cx->frames; ++i)
        if (cx->inputs[c][i] != static_cast<float>((first + i + 4096 * c) & 0xFFFF) / 65536.0f) {
          ++gaps;
          c = 2;
          break;
        }
    next = first + cx->frames;
    for (int c = 0; c < cx->num_outputs && c < cx->num_inputs; ++c)
      for (int i = 0; i < cx->frames; ++i) cx->outputs[c][i] = cx->inputs[c][i];
  }
};

struct recorder_t : audio_device_change_it {
  std::mutex mutex;
  int lists = 0;
  std::vector<unsigned> flags;
  double rate_at_rate_change = 0;
  void audio_device_list_changed(const std::shared_ptr<adm_cx_t>&) override {
    std::lock_guard lock(mutex);
    ++lists;
  }
  void audio_device_changed(const std::shared_ptr<adm_cx_t>&, const std::shared_ptr<ad_cx_t>& ad, unsigned f) override {
    std::lock_guard lock(mutex);
    flags.push_back(f);
    if ((f & ch_sample_rate) && ad) rate_at_rate_change = ad->sample_rate.load();
  }
  bool saw(unsigned bit) {
    std::lock_guard lock(mutex);
    for (unsigned f : flags)
      if (f & bit) return true;
    return false;
  }
};

// A HOME of the test's own with the devices file (the feeder inherits the environment), the
// feeder's standard error in a file, and the feeder that the build made.
class adc_feeder : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tarnel_adc_home_XXXXXX";
    m_home = ::mkdtemp(dir);
    m_folder = m_home + "/.config/com.veltrona.tarnel";
    ::mkdir((m_home + "/.config").c_str(), 0700);
    ::mkdir(m_folder.c_str(), 0700);
    write_devices(devices_json);
    ::setenv("HOME", m_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_home.c_str(), 1);
    adm_subprocess_set_feeder_path_for_tests(TARNEL_FEEDER_PATH);

    m_stderr = m_home + "/feeder.stderr";
    const int file = ::open(m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    ::dup2(file, 2);
    adm = adm_create();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    ASSERT_TRUE(adm);
    pid = adm->feeder_pid;
  }
  void TearDown() override {
    adm.reset();
    adm_deliver_change_t::instance().drain();
    adm_subprocess_set_feeder_path_for_tests("");
    std::filesystem::remove_all(m_home);
  }

  void write_devices(const std::string& text) {
    const std::string tmp = m_folder + "/devices.tmp";
    std::ofstream(tmp) << text;
    ::rename(tmp.c_str(), (m_folder + "/feeder_devices.json").c_str());
  }
  std::string feeder_stderr() const { return read_file(m_stderr); }

  std::shared_ptr<ad_cx_t> device(const std::string& name) {
    for (auto& d : adm_enum(adm, true))
      if (ad_name(d) == name) return d;
    return nullptr;
  }

  log_capture_t log;
  std::shared_ptr<adm_cx_t> adm;
  int pid = -1;

 private:
  std::string m_home, m_folder, m_stderr;
};

}  // namespace

TEST_F(adc_feeder, lists_and_queries_devices_and_caches_what_it_may) {
  auto inputs = adm_enum(adm, true);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(adm_enum(adm, false), inputs);  // one object per device
  EXPECT_EQ(ad_name(inputs[0]), "Loopback 8x8");  // the feeder sorts by name
  EXPECT_EQ(ad_name(inputs[1]), "Pattern 2x2");

  auto pattern = inputs[1];
  EXPECT_EQ(ad_num_input_channels(pattern), 2);
  EXPECT_EQ(ad_num_output_channels(pattern), 2);
  EXPECT_EQ(ad_sample_rate(pattern), 48000.0);
  EXPECT_EQ(ad_sample_rates(pattern), (std::vector<double>{44100, 48000}));
  EXPECT_EQ(ad_buffer_size(pattern), 128);
  EXPECT_EQ(ad_buffer_sizes(pattern, 48000), (std::vector<int>{128, 256}));
  EXPECT_EQ(ad_latency(pattern, true), 12);
  EXPECT_EQ(ad_latency(pattern, false), 34);
  EXPECT_EQ(ad_num_input_channels(inputs[0]), 8);

  // With the feeder gone, cached values are still answered and the others are empty; a rate that
  // was never known stays unknown (0 is not cached). The list itself comes back with the next
  // feeder, which the relaunch tests judge.
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return log.contains("adm_event_sink_t::on_cmd_connection_broken"); }));
  EXPECT_EQ(ad_name(pattern), "Pattern 2x2");
  EXPECT_EQ(ad_num_input_channels(pattern), 2);
  EXPECT_EQ(ad_sample_rate(pattern), 48000.0);
  EXPECT_EQ(ad_buffer_size(pattern), 0);
  EXPECT_EQ(ad_sample_rate(inputs[0]), 0.0);
  EXPECT_EQ(inputs[0]->sample_rate.load(), 0.0);
}

TEST_F(adc_feeder, streams_ten_seconds_of_pattern_without_a_gap) {
  auto pattern = device("Pattern 2x2");
  ASSERT_TRUE(pattern);
  pattern_callback_t cb;
  ASSERT_TRUE(ad_start(pattern, &cb));
  // Ten seconds of the device's time (3750 blocks of 128 frames at 48 kHz), however long a busy
  // machine takes to play them; a stream without a block for 20 s has stopped.
  for (int seen = -1; cb.blocks < 3750;) {
    ASSERT_TRUE(eventually([&] { return cb.blocks != seen; })) << "no block after " << seen;
    seen = cb.blocks;
  }
  ad_stop_sync(pattern, &cb);
  const int blocks = cb.blocks;
  EXPECT_EQ(cb.gaps, 0);
  EXPECT_EQ(cb.last_frames, 128);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cb.blocks, blocks);  // no block after the stop
  const std::string feeder_log = feeder_stderr();
  EXPECT_EQ(feeder_log.find("cmd_samples_parse"), std::string::npos) << feeder_log;
  EXPECT_FALSE(log.contains("cmd_samples_parse"));
  EXPECT_FALSE(log.contains("ad_event_sink_t::on_cmd_connection_broken"));
  std::cout << "[ pattern ] " << blocks << " blocks of 128 frames in 10 s\n";
}

TEST_F(adc_feeder, a_rate_change_and_a_buffer_change_reach_cache_stream_and_subscribers) {
  recorder_t rec;
  adm_subscribe(adm, &rec);
  auto pattern = device("Pattern 2x2");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(ad_sample_rate(pattern), 48000.0);  // the stream's priority needs a known rate, as the engine has
  pattern_callback_t cb;
  ASSERT_TRUE(ad_start(pattern, &cb));
  ASSERT_TRUE(eventually([&] { return cb.blocks > 10; }));
  auto receiver = pattern->receiver;
  ASSERT_TRUE(receiver);
  const uint32_t raises = receiver->m_priority_raises;
  EXPECT_GE(raises, 1u);

  // 259 with the rate bit: the cache has the new rate before subscribers hear of it, and the
  // stream thread asks for its priority again.
  ASSERT_TRUE(ad_set_sample_rate(pattern, 44100));
  ASSERT_TRUE(eventually([&] { return rec.saw(ch_sample_rate); }));
  {
    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.rate_at_rate_change, 44100.0);
  }
  EXPECT_EQ(ad_sample_rate(pattern), 44100.0);
  EXPECT_TRUE(eventually([&] { return receiver->m_priority_raises > raises; }));

  // A new buffer size of a started device: the feeder asks for a resync (291), the client echoes
  // it, the device restarts with 256-frame buffers.
  ASSERT_TRUE(ad_set_buffer_size(pattern, 256));
  EXPECT_TRUE(eventually([&] { return cb.last_frames == 256; }));
  EXPECT_TRUE(eventually([&] { return rec.saw(ch_buffer_size); }));
  EXPECT_EQ(ad_buffer_size(pattern), 256);
  ad_stop_sync(pattern, &cb);
  adm_unsubscribe(adm, &rec);
}

TEST_F(adc_feeder, a_list_change_that_drops_a_started_device_cleans_it_up_on_the_delivery_thread) {
  recorder_t rec;
  adm_subscribe(adm, &rec);
  std::atomic<int> on_delivery{0}, elsewhere{0};
  adc_cleanup_probe_for_tests = [&](const ad_cx_t&) {
    (adm_deliver_change_t::instance().on_delivery_thread() ? on_delivery : elsewhere)++;
  };
  pattern_callback_t cb;
  std::weak_ptr<ad_cx_t> weak;
  {
    auto pattern = device("Pattern 2x2");
    ASSERT_TRUE(pattern);
    ASSERT_TRUE(ad_start(pattern, &cb));
    weak = pattern;
  }
  ASSERT_TRUE(eventually([&] { return cb.blocks > 10; }));
  write_devices(R"({"devices": [{"name": "Loopback 8x8", "inputs": 8, "outputs": 8, "sample_rate": 44100,
                   "sample_rates": [44100], "buffer_size": 512, "buffer_sizes": [512]}]})");
  ASSERT_TRUE(eventually([&] { return weak.expired(); }));
  adm_deliver_change_t::instance().drain();
  adc_cleanup_probe_for_tests = nullptr;
  EXPECT_EQ(on_delivery, 1);
  EXPECT_EQ(elsewhere, 0);
  {
    std::lock_guard lock(rec.mutex);
    EXPECT_GE(rec.lists, 1);
  }
  const int blocks = cb.blocks;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cb.blocks, blocks);
  EXPECT_EQ(adm_enum(adm, true).size(), 1u);
  EXPECT_FALSE(log.contains("on a channel thread"));
  adm_unsubscribe(adm, &rec);
}

// The feeder killed mid-stream: its devices answer empty from then on (their ids mean nothing to
// the next feeder), the subscribers hear an empty list and then the new feeder's, and the new
// feeder's devices stream.
TEST_F(adc_feeder, a_feeder_killed_mid_stream_is_replaced) {
  recorder_t rec;
  adm_subscribe(adm, &rec);
  auto pattern = device("Pattern 2x2");
  auto loop = device("Loopback 8x8");
  ASSERT_TRUE(pattern && loop);
  pattern_callback_t cb;
  ASSERT_TRUE(ad_start(pattern, &cb));
  ASSERT_TRUE(eventually([&] { return cb.blocks > 10; }));

  const auto t0 = std::chrono::steady_clock::now();
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return adm->feeder_pid.load() > 0 && adm->feeder_pid.load() != pid; }, 2s));
  std::printf("a new feeder %.0f ms after the kill\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(eventually([&] { return log.contains("ad_event_sink_t::on_cmd_connection_broken"); }));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(rec.mutex);
    return rec.lists >= 2;  // gone, then listed by the new feeder
  }));
  EXPECT_EQ(ad_buffer_size(pattern), 0);
  EXPECT_EQ(ad_latency(pattern, true), 0);
  EXPECT_FALSE(ad_set_buffer_size(pattern, 256));
  pattern_callback_t other;
  EXPECT_FALSE(ad_start(loop, &other));
  ad_stop_sync(pattern, &cb);
  EXPECT_FALSE(pattern->started);
  EXPECT_EQ(count_of(log.text(), "adm_event_sink_t::on_cmd_connection_broken"), 1u);

  auto again = device("Pattern 2x2");
  ASSERT_TRUE(again);
  EXPECT_NE(again, pattern);
  pattern_callback_t cb2;
  ASSERT_TRUE(ad_start(again, &cb2));
  ASSERT_TRUE(eventually([&] { return cb2.blocks >= 20; }));
  ad_stop_sync(again, &cb2);
  EXPECT_EQ(cb2.gaps, 0);
  adm_unsubscribe(adm, &rec);
}

// Feeders that end right after their start come back after pauses that double, each logged; no
// feeder is started in between.
// The first replacement is told from the paused ones by what was logged when it came, not by the
// clock; a pause is a lower bound, which a slow machine only lengthens.
TEST_F(adc_feeder, feeders_that_keep_dying_come_back_after_logged_pauses) {
  std::vector<double> gaps_ms;
  std::vector<size_t> pauses_logged;
  for (int k = 0; k < 3; ++k) {
    const int was = adm->feeder_pid.load();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(was, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return adm->feeder_pid.load() > 0 && adm->feeder_pid.load() != was; }, 4s));
    gaps_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    pauses_logged.push_back(count_of(log.text(), "feeders in a row ended within 10 s of their start"));
    EXPECT_TRUE(reaped(was));
  }
  std::printf("replacement after each kill: %.0f, %.0f, %.0f ms\n", gaps_ms[0], gaps_ms[1], gaps_ms[2]);
  EXPECT_EQ(pauses_logged, (std::vector<size_t>{0, 1, 2}));  // the first came without a pause
  EXPECT_TRUE(log.contains("2 feeders in a row ended within 10 s of their start: the next starts in 500 ms"));
  EXPECT_TRUE(log.contains("3 feeders in a row ended within 10 s of their start: the next starts in 1000 ms"));
  EXPECT_GE(gaps_ms[1], 500.0);
  EXPECT_GE(gaps_ms[2], 1000.0);
  EXPECT_EQ(count_of(log.text(), "adm_subprocess_launch this process"), 4u);  // the first, then one a death
  EXPECT_TRUE(device("Pattern 2x2"));
}

// A frozen feeder: the first request waits out the limit and is logged once; the next ones fail at
// once; once the feeder runs again (its late reply arrives), requests are answered again. What
// ended each wait is told by what the feeder got, not by the clock: a request that was sent while
// the feeder was stopped is answered late once it runs, so one late reply means one request sent.
TEST_F(adc_feeder, a_frozen_feeder_costs_one_time_limit) {
  auto pattern = device("Pattern 2x2");
  ASSERT_TRUE(pattern);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ad_buffer_size(pattern), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, adc_request_limit);  // a slow machine only waits longer
  EXPECT_EQ(count_of(log.text(), "did not answer request"), 1u);  // the limit ended it
  EXPECT_TRUE(adm_enum(adm, true).empty());
  EXPECT_EQ(ad_latency(pattern, true), 0);
  EXPECT_EQ(count_of(log.text(), "did not answer request"), 1u);
  ::kill(pid, SIGCONT);
  // The feeder answers in order: the first request answered in time comes after every late one.
  EXPECT_TRUE(eventually([&] { return ad_buffer_size(pattern) == 128; }, 5s));
  EXPECT_EQ(count_of(log.text(), "a late reply"), 1u);  // the two after the first were never sent
}

TEST_F(adc_feeder, the_last_unsubscribe_ends_the_feeder_with_exit_code_0) {
  recorder_t rec;
  adm_subscribe(adm, &rec);
  auto pattern = device("Pattern 2x2");
  ASSERT_TRUE(pattern);
  adm_unsubscribe(adm, &rec);
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(log.contains("the feeder with pid: " + std::to_string(pid) + " ended with exit code: 0"));
  EXPECT_FALSE(adm->get_endpoint());
  // Shut down: nothing is sent, every answer is empty at once.
  EXPECT_EQ(ad_buffer_size(pattern), 0);
  EXPECT_TRUE(adm_enum(adm, true).empty());
  pattern_callback_t cb;
  EXPECT_FALSE(ad_start(pattern, &cb));
}

// A device whose driver refuses the first start: the refusal leaves nothing behind on either side,
// and the next start streams.
TEST_F(adc_feeder, a_device_that_refuses_its_first_start_starts_the_second_time) {
  // An answer means the feeder has read its file and watches it: the change below is seen.
  ASSERT_TRUE(device("Pattern 2x2"));
  write_devices(R"({"devices": [
    {"name": "Pattern 2x2", "inputs": 2, "outputs": 2, "sample_rate": 48000, "buffer_size": 128, "mode": "pattern"},
    {"name": "Refuses once", "inputs": 2, "outputs": 2, "sample_rate": 48000, "buffer_size": 128, "mode": "pattern",
     "start_failures": 1}]})");
  std::shared_ptr<ad_cx_t> dev;
  ASSERT_TRUE(eventually([&] { return (dev = device("Refuses once")) != nullptr; }));
  pattern_callback_t cb;
  EXPECT_FALSE(ad_start(dev, &cb));
  EXPECT_FALSE(dev->connection);  // no stream kept
  EXPECT_FALSE(dev->stream_endpoint);
  ASSERT_TRUE(ad_start(dev, &cb));
  ASSERT_TRUE(eventually([&] { return cb.blocks >= 50; }));
  ad_stop_sync(dev, &cb);
  EXPECT_EQ(cb.gaps, 0);
  EXPECT_FALSE(log.contains("ad_event_sink_t::on_cmd_connection_broken"));
}

namespace {
std::set<std::string> fd_links(const std::string& folder) {
  std::set<std::string> links;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec) links.insert(target.string());
  }
  return links;
}
}  // namespace

// The host's descriptors that lack close-on-exec (two socket pairs, an open log file) do not reach
// the feeder: it holds its standard input, output and error, and what it opened itself.
TEST_F(adc_feeder, the_feeder_inherits_only_its_standard_descriptors) {
  int a[2], b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  const std::string log_path = "/tmp/tarnel_adc_leak_" + std::to_string(::getpid()) + ".txt";
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(log_fd, 0);
  const std::set<std::string> ours = fd_links("/proc/self/fd");

  auto second = adm_create();
  ASSERT_TRUE(second);
  EXPECT_FALSE(adm_enum(second, true).empty());  // it runs and answers
  const std::string folder = "/proc/" + std::to_string(second->feeder_pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const int fd = std::stoi(e.path().filename().string());
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (fd == 2) continue;  // the host's standard error, shared on purpose
    EXPECT_EQ(ours.count(target), 0u) << "fd " << fd << " -> " << target;
    if (fd <= 1) {
      EXPECT_EQ(target.rfind("socket:", 0), 0u) << target;
    }
  }
  second.reset();
  for (int fd : {a[0], a[1], b[0], b[1], log_fd}) ::close(fd);
  ::unlink(log_path.c_str());
}

// One feeder stopped in the middle of a start holds up no other manager's start of the same id.
TEST_F(adc_feeder, a_stuck_feeder_holds_up_no_other_managers_start) {
  auto second = adm_create();
  ASSERT_TRUE(second);
  auto first_dev = device("Pattern 2x2");
  std::shared_ptr<ad_cx_t> second_dev;
  for (auto& d : adm_enum(second, true))
    if (ad_name(d) == "Pattern 2x2") second_dev = d;
  ASSERT_TRUE(first_dev && second_dev);
  ASSERT_EQ(first_dev->dev_id, second_dev->dev_id);

  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  pattern_callback_t cb1, cb2;
  std::atomic<bool> first_started{false}, first_done{false};
  std::thread first([&] {
    first_started = ad_start(first_dev, &cb1);
    first_done = true;
  });
  std::this_thread::sleep_for(100ms);  // the first start is waiting for its stopped feeder
  EXPECT_FALSE(first_done);
  EXPECT_TRUE(ad_start(second_dev, &cb2));
  // The first start waits without a limit until its feeder runs again: the second came back
  // without waiting for it.
  EXPECT_FALSE(first_done);
  ASSERT_TRUE(eventually([&] { return cb2.blocks >= 20; }));
  ::kill(pid, SIGCONT);
  first.join();
  EXPECT_TRUE(first_started);
  ASSERT_TRUE(eventually([&] { return cb1.blocks >= 20; }));
  ad_stop_sync(first_dev, &cb1);
  ad_stop_sync(second_dev, &cb2);
  EXPECT_EQ(cb1.gaps + cb2.gaps, 0);
  second.reset();
}

namespace {

// Something of another user or of another kind at a stream's path in /tmp.
struct squatter_t {
  std::string path;
  pid_t child = -1;
  squatter_t(const std::string& kind, const std::string& p) : path(p) {
    if (kind == "file") std::ofstream(path) << "squatter";
    else if (kind == "directory") ::mkdir(path.c_str(), 0755);
    else if (kind == "fifo") ::mkfifo(path.c_str(), 0666);
    else if (kind == "symlink") (void)::symlink("/tmp/tarnel_squat_target_that_does_not_exist", path.c_str());
    else if (kind == "socket of another user") listen_as_another_user();
  }
  ~squatter_t() {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  // Only what is safe after fork in a process with threads: plain system calls.
  void listen_as_another_user() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    child = ::fork();
    if (child == 0) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::setresgid(12345, 12345, 12345) != 0 || ::setresuid(12345, 12345, 12345) != 0) ::_exit(1);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
  }
  bool intact(const std::string& kind) const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (kind == "file") return S_ISREG(st.st_mode) && read_file(path) == "squatter";
    if (kind == "directory") return S_ISDIR(st.st_mode);
    if (kind == "fifo") return S_ISFIFO(st.st_mode);
    if (kind == "symlink") return S_ISLNK(st.st_mode);
    return S_ISSOCK(st.st_mode) && st.st_uid == 12345;
  }
};

}  // namespace

// Whatever waits at a stream's path in /tmp (another user's listening socket, a file, a directory,
// a FIFO, a symbolic link), the stream starts on another name, streams, and leaves the squatter as
// it was; with every name it may take squatted, the start fails with a log line.
TEST_F(adc_feeder, a_squatted_stream_path_moves_to_another_name) {
  auto pattern = device("Pattern 2x2");
  ASSERT_TRUE(pattern);
  const std::string base = "/tmp/" + ipc::cmd_stream_name(static_cast<uint32_t>(::getpid()), pattern->dev_id);
  std::vector<std::string> kinds = {"file", "directory", "fifo", "symlink"};
  if (::geteuid() == 0) kinds.push_back("socket of another user");
  else std::printf("not root: the socket of another user is not tried\n");
  for (const std::string& kind : kinds) {
    squatter_t squat(kind, base);
    ASSERT_TRUE(squat.intact(kind)) << kind;
    pattern_callback_t cb;
    ASSERT_TRUE(ad_start(pattern, &cb)) << kind;
    EXPECT_TRUE(eventually([&] { return cb.blocks >= 20; })) << kind;
    ad_stop_sync(pattern, &cb);
    EXPECT_EQ(cb.gaps, 0) << kind;
    EXPECT_TRUE(squat.intact(kind)) << kind;
  }
  std::vector<std::unique_ptr<squatter_t>> all;
  all.push_back(std::make_unique<squatter_t>("file", base));
  for (int n = 1; n < 16; ++n) all.push_back(std::make_unique<squatter_t>("file", base + "-" + std::to_string(n)));
  pattern_callback_t cb;
  EXPECT_FALSE(ad_start(pattern, &cb));
  EXPECT_FALSE(pattern->started);
  EXPECT_TRUE(log.contains("has no stream, it does not run"));
}
