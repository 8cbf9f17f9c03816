// The test audio server as a program: walk and set output, host storage, the notify log with its
// timing, configuration requests and their performance, unloading, and applications playing and
// recording through the Tarnel IO device.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/shared/tarnel_io_data.h"
#include "shared/ipc/unix_domain_connection.h"
#include "tests/crafted_audio.h"

namespace {
const std::string server = TARNEL_AUDIO_SERVER;
const std::string bundle = TARNEL_IO_BUNDLE;

std::string tmp(const std::string& name) { return ::testing::TempDir() + "as_test_" + name; }

// The server's output and error; `status` gets its exit code (-1 for a signal).
std::string run(const std::string& args, int* status = nullptr) {
  std::string out;
  FILE* p = popen((server + " --driver " + bundle + " " + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::string file(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  for (auto& l : v)
    if (l.find(s) != std::string::npos) return true;
  return false;
}

long t_ms(const std::string& line) { return std::atol(line.c_str() + 5); }

// A child running `argv`, its standard output into a pipe.
struct child_t {
  pid_t pid = -1;
  FILE* out = nullptr;
  child_t(std::vector<std::string> argv) {
    int p[2];
    if (pipe(p) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(p[1], 1);
      close(p[0]);
      close(p[1]);
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    close(p[1]);
    out = fdopen(p[0], "r");
  }
  std::string line() {
    char buf[512];
    return out && fgets(buf, sizeof buf, out) ? std::string(buf) : std::string();
  }
  int wait() {
    int st = 0;
    if (pid > 0) waitpid(pid, &st, 0);
    pid = -1;
    if (out) fclose(out);
    out = nullptr;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Whether the child ends within `ms`; `rc` its exit status (-1 when a signal ended it).
  bool exits_within(int ms, int& rc) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~child_t() {
    if (pid > 0) kill(pid, SIGKILL);
    wait();
  }
};

std::vector<float> floats(const std::string& path, size_t skip_bytes = 0) {
  const std::string d = file(path);
  if (d.size() <= skip_bytes) return {};
  std::vector<float> v((d.size() - skip_bytes) / 4);
  std::memcpy(v.data(), d.data() + skip_bytes, v.size() * 4);
  return v;
}

// Normalised correlation of the left channel with a sine of `hz` at its best phase.
double sine_correlation(const std::vector<float>& stereo, size_t from, size_t frames, double hz, double rate,
                        double* amplitude) {
  double xs = 0, xc = 0, xx = 0;
  for (size_t f = from; f < from + frames && 2 * f < stereo.size(); ++f) {
    const double x = stereo[2 * f];
    xs += x * std::sin(2 * M_PI * hz * double(f) / rate);
    xc += x * std::cos(2 * M_PI * hz * double(f) / rate);
    xx += x * x;
  }
  if (amplitude) *amplitude = 2 * std::sqrt(xs * xs + xc * xc) / double(frames);
  return xx > 0 ? std::sqrt((xs * xs + xc * xc) / (xx * double(frames) / 2)) : 0;
}

// Sanitizer builds on a loaded machine miss the odd block; they check that the tone is there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double min_correlation = 0.95, amp_tolerance = 0.1;
#else
constexpr double min_correlation = 0.999, amp_tolerance = 0.02;
#endif

struct shm_cleanup_t {
  ~shm_cleanup_t() { shm_unlink(vl_tarnel_io_shm_name().c_str()); }
} g_cleanup;
}  // namespace

TEST(TarnelAudioServer, WalkSetStorageAndNotifications) {
  const std::string storage = tmp("storage.json"), log = tmp("notify.log");
  std::remove(storage.c_str());
  std::remove(log.c_str());
  const auto out = lines(run("--storage " + storage + " --notify-log " + log +
                             " --walk --set 3:nsrt=48000 --wait-ms 100 --walk --set 2:bxon=0 --set 2:iden=1 --wait-ms 5000 --walk --unload"));
  EXPECT_EQ(out.front(), "walk 1");
  EXPECT_TRUE(contains(out, "obj=1 class='aplg' sel='ownd' scope=glob size=8 value=[2,3]"));
  EXPECT_TRUE(contains(out, "obj=2 class='abox' sel='lnam' scope=glob size=8 value=\"Tarnel IO Box\""));
  EXPECT_TRUE(contains(out, "obj=3 class='adev' sel='uid ' scope=glob size=8 value=\"Tarnel_IO_UID\""));
  EXPECT_TRUE(contains(out, "obj=4 class='astr' sel='sfmt' scope=glob size=40 value={44100,'lpcm',9,8,1,8,2,32}"));
  EXPECT_TRUE(contains(out, "obj=7 class='vlme' sel='lcdr' scope=glob size=16 value=(-96,0)"));
  const auto walk3 = std::find(out.begin(), out.end(), "walk 3");
  ASSERT_NE(walk3, out.end());
  const std::vector<std::string> released(walk3, out.end());
  // With the box released the plug-in owns only the box and announces no device, yet a get with
  // room for an id (the walk gives every get at least 8 bytes) still gets the device's id.
  EXPECT_TRUE(contains(released, "obj=1 class='aplg' sel='ownd' scope=glob size=4 value=[2]"));
  EXPECT_TRUE(contains(released, "obj=1 class='aplg' sel='dev#' scope=glob size=4 value=[3]"));
  EXPECT_FALSE(contains(released, "obj=3 class='adev'"));  // the walk no longer reaches the device
  EXPECT_TRUE(contains({out.begin(), walk3}, "obj=1 class='aplg' sel='dev#' scope=glob size=4 value=[3]"));
  EXPECT_TRUE(contains(out, "obj=3 class='adev' sel='nsrt' scope=glob size=8 value=48000"));
  EXPECT_TRUE(contains(out, "set obj=2 sel='bxon' result=0"));
  EXPECT_EQ(out.back(), "unload ok");
  EXPECT_NE(file(storage).find("\"box_acquired\":false"), std::string::npos);

  const auto notes = lines(file(log));
  long set_iden = -1, iden = -1;
  std::vector<std::string> kinds;
  for (auto& l : notes) {
    if (l.find("set obj=2 sel='iden'") != std::string::npos) set_iden = t_ms(l);
    if (l.find("notify obj=2 iden/glob/0") != std::string::npos) iden = t_ms(l);
    kinds.push_back(l.substr(l.find(' ') + 1));
  }
  ASSERT_GE(set_iden, 0);
  ASSERT_GE(iden, 0);
  // The identify notification comes 2 s after the set, never sooner; later only by what the
  // machine made its timer wait (under the thread sanitizer on two busy cores more than 0.6 s),
  // and within the 5 s the server waits, or it is not in the log at all.
  EXPECT_GE(iden - set_iden, 1900);
  EXPECT_TRUE(contains(kinds, "notify obj=1 dev#/glob/0"));
  EXPECT_TRUE(contains(kinds, "notify obj=2 bxon/glob/0 bdv#/glob/0"));
  EXPECT_TRUE(contains(kinds, "config-request dev=3 action=1 info=0x40e7700000000000"));
  EXPECT_TRUE(contains(kinds, "config-perform dev=3 action=1 result=0"));
}

// A setting the driver refuses fails the run where it stands, saying so; one it takes does not.
TEST(TarnelAudioServer, ASettingTheDriverRefusesFailsTheRun) {
  int status = -2;
  std::string out = run("--set 3:nsrt=12345 --walk --unload", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("the driver refused --set 3:nsrt=12345: result="), std::string::npos) << out;
  EXPECT_EQ(out.find("walk 1"), std::string::npos) << out;
  status = -2;
  out = run("--set 3:nsrt=48000 --unload", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("unload ok"), std::string::npos) << out;
}

// The storage file is read like every JSON text from outside: one nested too deeply starts the
// server with empty storage instead of taking it down when the settings are written back.
TEST(TarnelAudioServer, StorageNestedTooDeeplyStartsEmpty) {
  const std::string storage = tmp("deep_storage.json");
  std::ofstream(storage) << "{\"x\":" << std::string(200000, '[') << std::string(200000, ']') << "}";
  const auto out = lines(run("--storage " + storage + " --set 2:bxon=0 --unload"));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "unload ok");
  const std::string written = file(storage);
  EXPECT_NE(written.find("\"box_acquired\":false"), std::string::npos);
  EXPECT_EQ(written.find("\"x\""), std::string::npos);
  std::remove(storage.c_str());
}

// A 2-channel float WAV file of `seconds` of a sine, as tarnel-audio-app --play takes it.
std::string sine_file(double hz, double amplitude, double seconds) {
  std::string data;
  const auto frames = static_cast<uint32_t>(seconds * 44100);
  for (uint32_t f = 0; f < frames; ++f) {
    const float v = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * f / 44100.0));
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    crafted::put32(data, bits), crafted::put32(data, bits);
  }
  return crafted::riff(crafted::fmt_chunk(3, 2, 44100, 32) + crafted::chunk("data", data));
}

// The player plays its sine generated, and as a file read a piece at a time.
TEST(TarnelAudioServer, ApplicationsPlayAndRecordThroughTheDevice) {
  const std::string sine = tmp("sine.wav");
  ASSERT_TRUE(crafted::write_file(sine, sine_file(1000, 0.5, 2)));
  for (const std::vector<std::string>& source : {std::vector<std::string>{"--sine", "1000", "--amplitude", "0.5"},
                                                 std::vector<std::string>{"--play", sine}}) {
    SCOPED_TRACE(source[0]);
    const std::string apps = "tas-apps-" + std::to_string(getpid()) + source[0];
    child_t srv({server, "--driver", bundle, "--run-io", "--rate", "44100", "--frames", "512", "--apps", apps, "--stats",
                 "--seconds", "7"});
    ASSERT_EQ(srv.line(), "ready\n");
    // A plug-in copying the device's output, and one adding a 440 Hz sine into its input.
    const std::string copied = tmp("copied.f32"), recorded = tmp("recorded.wav");
    child_t copier({TARNEL_IO_TEST_CLIENT, "--copy-out", copied, "--seconds", "5"});
    child_t adder({TARNEL_IO_TEST_CLIENT, "--add-sine", "440", "--amplitude", "0.25", "--seconds", "5"});
    ASSERT_EQ(copier.line(), "connected\n");
    ASSERT_EQ(adder.line(), "connected\n");
    std::vector<std::string> player_args{TARNEL_AUDIO_APP, "--apps", apps, "--seconds", "2"};
    player_args.insert(player_args.end(), source.begin(), source.end());
    child_t player(player_args);
    child_t recorder({TARNEL_AUDIO_APP, "--apps", apps, "--record", recorded, "--seconds", "3"});
    EXPECT_EQ(player.wait(), 0);
    EXPECT_EQ(recorder.wait(), 0);
    copier.wait();
    adder.wait();
    const std::string stats = srv.line();
    EXPECT_EQ(srv.wait(), 0);
    EXPECT_NE(stats.find("io_cycles="), std::string::npos) << stats;

    // The player's second second, found as the last stretch of output with the sine in it.
    const auto out = floats(copied);
    ASSERT_GT(out.size(), size_t(44100) * 4);
    size_t last = 0;
    for (size_t f = 0; 2 * f < out.size(); ++f)
      if (std::fabs(out[2 * f]) > 0.1f) last = f;
    ASSERT_GT(last, size_t(44100) * 2);
    double amp = 0;
    EXPECT_GE(sine_correlation(out, last - 44100 - 2048, 44100, 1000, 44100, &amp), min_correlation);
    EXPECT_NEAR(amp, 0.5, amp_tolerance);

    const auto rec = floats(recorded, 44);
    ASSERT_GT(rec.size(), size_t(44100) * 2 * 2);
    EXPECT_GE(sine_correlation(rec, 44100, 44100, 440, 44100, &amp), min_correlation);
    EXPECT_NEAR(amp, 0.25, amp_tolerance);
  }
  std::remove(sine.c_str());
}

namespace {
size_t open_descriptors(pid_t pid) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) n += !e.path().empty();
  return n;
}
}  // namespace

// Applications that connect and leave again: the server closes and joins what each one leaves.
TEST(TarnelAudioServer, ApplicationsThatLeftAreDropped) {
  const std::string apps = "tas-left-" + std::to_string(getpid());
  child_t srv({server, "--driver", bundle, "--run-io", "--rate", "44100", "--frames", "512", "--apps", apps,
               "--seconds", "20"});
  ASSERT_EQ(srv.line(), "ready\n");
  const size_t before = open_descriptors(srv.pid);
  for (int i = 0; i < 300; ++i) {
    ipc::udcon_ptr_t c = ipc::udcln_connect(apps);
    ASSERT_TRUE(c) << i;
  }
  size_t after = 0;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = open_descriptors(srv.pid);
    if (after <= before + 2) break;
  }
  EXPECT_LE(after, before + 2) << "before " << before;
}

// A server whose last action makes the driver work on after it (a rate change it asks for on a
// queue of its own, a change of the IO buffer, a box name stored and announced) still serves that
// work, unloads and exits, every time. A server that missed the request hung in 4 of 10 runs.
TEST(TarnelAudioServer, ExitsAfterAChangeAsTheLastAction) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int exit_bound_ms = 10000;  // a sanitizer's start and exit on a loaded machine
#else
  constexpr int exit_bound_ms = 2000;
#endif
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer sleeps a second at every exit unless told not to.
  struct tsan_options_t {
    std::string saved;
    bool had = false;
    tsan_options_t() {
      const char* v = std::getenv("TSAN_OPTIONS");
      had = v != nullptr;
      saved = v ? v : "";
      ::setenv("TSAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "atexit_sleep_ms=0").c_str(), 1);
    }
    ~tsan_options_t() {
      if (had) ::setenv("TSAN_OPTIONS", saved.c_str(), 1);
      else ::unsetenv("TSAN_OPTIONS");
    }
  } no_exit_sleep;
#endif
  constexpr int runs = 20;
  const std::vector<std::vector<std::string>> cases = {
      {"--set", "3:nsrt=48000"},
      {"--run-io", "--frames", "512", "--frames-change", "0:256", "--seconds", "0.03"},
      {"--set", "2:lnam=\"Renamed Box\""},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    for (int run = 0; run < runs; ++run) {
      std::vector<std::string> argv = {server, "--driver", bundle};
      argv.insert(argv.end(), args.begin(), args.end());
      child_t srv(argv);
      ASSERT_GT(srv.pid, 0);
      int rc = 0;
      ASSERT_TRUE(srv.exits_within(exit_bound_ms, rc)) << "run " << run << " did not exit within " << exit_bound_ms << " ms";
      EXPECT_EQ(rc, 0) << "run " << run;
    }
  }
}
