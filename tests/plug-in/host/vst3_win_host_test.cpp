// The Windows modules in a host under wine: tarnel-host-win.exe loads Tarnel through JUCE's VST3
// hosting with the test ASIO driver's loopback on both external paths, plays 10 s of a test signal,
// opens and closes the editor, loads "Tarnel Instrument" in the same process and drives both
// modules through their bare entry points. The installed product (tarnel-feeder.exe and
// libsoxr.dll in Program Files\Veltrona\Tarnel) is what the plug-in launches and loads.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/feeder/asio/asio_feeder_peer.h"
#include "tests/feeder/asio/asio_test_config.h"
#include "shared/stall_witness.h"
#include "tests/win/stall_log.h"

namespace {

const char* const driver_name = "Tarnel Test Loopback";

std::wstring product_file(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  if (::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return {};
  return std::wstring(folder) + L"\\Veltrona\\Tarnel\\" + name;
}

// Runs the program with its standard output on a pipe; the whole output, or empty after `ms`.
std::string run(const std::wstring& command_line, DWORD ms, DWORD* exit_code) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &sa, 1 << 16)) return {};
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring line = command_line;
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  ::CloseHandle(write_end);
  if (!started) {
    ::CloseHandle(read_end);
    return {};
  }
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  const DWORD deadline = ::GetTickCount() + ms;
  // ReadFile returns when the program writes or ends; a program that hangs is ended at the deadline.
  HANDLE watchdog = ::CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* info = static_cast<std::pair<HANDLE, DWORD>*>(p);
        if (::WaitForSingleObject(info->first, info->second) == WAIT_TIMEOUT) ::TerminateProcess(info->first, 0xDEAD);
        return 0;
      },
      new std::pair<HANDLE, DWORD>(pi.hProcess, ms), 0, nullptr);
  while (::ReadFile(read_end, buffer, sizeof(buffer), &n, nullptr) && n > 0) out.append(buffer, n);
  ::WaitForSingleObject(pi.hProcess, deadline > ::GetTickCount() ? deadline - ::GetTickCount() : 0);
  ::GetExitCodeProcess(pi.hProcess, exit_code);
  ::WaitForSingleObject(watchdog, INFINITE);
  ::CloseHandle(watchdog);
  ::CloseHandle(read_end);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return out;
}

struct host_run_t {
  std::string output;
  std::map<std::string, std::string> values;  // the last "key=value" of each key
  std::string last_line;
  DWORD exit_code = 0;
};

host_run_t run_host(const std::string& device) {
  host_run_t r;
  const std::wstring host = asio_test::artifact(L"tarnel-host-win.exe");
  std::wstring device_w(device.begin(), device.end());
  r.output = run(L"\"" + host + L"\" --device \"" + device_w + L"\" --seconds 10 --device-buffer 512", 180000, &r.exit_code);
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    r.last_line = line;
    const size_t eq = line.find('=');
    if (eq != std::string::npos) r.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return r;
}

std::string text(const host_run_t& r, const std::string& key) {
  auto it = r.values.find(key);
  return it == r.values.end() ? std::string() : it->second;
}

int number(const host_run_t& r, const std::string& key) {
  const std::string v = text(r, key);
  return v.empty() ? -99999 : std::atoi(v.c_str());
}

// CPU time the hypervisor took from this machine so far (the "steal" column of the Linux host's
// /proc/stat, which wine shows on Z:), in ms; -1 when it cannot be read.
long long stolen_ms() {
  std::ifstream in("Z:\\proc\\stat");
  std::string cpu;
  long long v[8] = {};
  if (!(in >> cpu) || cpu != "cpu") return -1;
  for (long long& x : v)
    if (!(in >> x)) return -1;
  return v[7] * 10;  // USER_HZ is 100
}

}  // namespace

TEST(vst3_win_host, the_modules_in_a_host_through_the_test_driver) {
  ASSERT_NE(::GetFileAttributesW(product_file(L"tarnel-feeder.exe").c_str()), INVALID_FILE_ATTRIBUTES)
      << "tarnel-feeder.exe is not installed in the prefix's Program Files\\Veltrona\\Tarnel (scripts/test mingw)";
  ASSERT_NE(::GetFileAttributesW(product_file(L"libsoxr.dll").c_str()), INVALID_FILE_ATTRIBUTES)
      << "libsoxr.dll is not installed in the prefix's Program Files\\Veltrona\\Tarnel (scripts/test mingw)";
  asio_test::clear_registry();
  const std::wstring name_w(driver_name, driver_name + std::strlen(driver_name));
  asio_test::register_driver(name_w, test_asio_clsid_text(0), name_w.c_str(),
                             asio_test::host_loopback_config(driver_name));

  const long long stolen_before = stolen_ms();
  const host_run_t r = run_host(std::string("ASIO: ") + driver_name);
  const long long stolen = stolen_before < 0 || stolen_ms() < 0 ? -1 : stolen_ms() - stolen_before;
  const stall_log_t witness = stall_log_t::read();
  asio_test::clear_registry();
  std::printf("%s\n", r.last_line.c_str());
  std::printf("font_error_box=%s editor_colours=%s\n", text(r, "font_error_box").c_str(), text(r, "editor_colours").c_str());
  SCOPED_TRACE(r.output);
  EXPECT_EQ(r.exit_code, 0u);

  EXPECT_EQ(number(r, "tarnel_descriptions"), 1);
  // name|VST3 categories|kind: the first category is the plug-in's own.
  EXPECT_EQ(text(r, "tarnel_description").rfind("Tarnel|Fx|", 0), 0u);
  EXPECT_EQ(text(r, "prepared"), "48000/512");

  // The returned signal is the played one delayed by what the plug-in reports, to a frame.
  int delay = -1, latency = -1, dropouts = -1;
  ASSERT_EQ(std::sscanf(r.last_line.c_str(), "true delay %d frames, reported latency %d frames, dropouts %d", &delay,
                        &latency, &dropouts),
            3)
      << r.last_line;
  EXPECT_GE(delay, 0);
  EXPECT_GT(latency, 0);
  EXPECT_LE(std::abs(delay - latency), 1);
  // Blocks whose returned signal differs from the played one: none. Under wine no thread of ours
  // gets a real-time priority, and the host thread's lateness includes our own overruns: neither
  // excuses a loss. The witness beside the test (scripts/wine-run) does: a loss is the machine's
  // when, from a loop's delay (and 300 ms) before it was heard to just after, a watched CPU stopped
  // and a thread of the road (the host's audio thread, the plug-in's stream thread, the feeder's)
  // waited runnable but not running for longer together than the ~20 ms the loop rides out.
  // Without a witness only CPU time the hypervisor took from the whole machine (the Linux host's
  // /proc/stat) beyond that excuses the figure.
  const int late_blocks = number(r, "late_blocks");
  RecordProperty("dropouts", dropouts);
  RecordProperty("late_blocks", late_blocks);
  const double played_at = std::atof(text(r, "played_at_uptime_s").c_str());
  std::string unexplained, explained;
  {
    std::istringstream losses(text(r, "losses_at_s"));
    for (std::string loss; losses >> loss;) {
      const double at = played_at + std::atof(loss.c_str());
      const stall_log_t::seen_t seen = witness.seen(at - delay / 48000.0 - 0.3, at + 0.02);
      const bool machine = witness.active() && seen.ms() >= stall::margin_ms;
      (machine ? explained : unexplained) += "\n  loss at " + loss + " s (+ bad blocks): " + witness.text(seen);
    }
  }
  std::printf("late host blocks %d, losses %s (delays after them %s), CPU stolen %lld ms; %s%s\n", late_blocks,
              text(r, "losses_at_s").c_str(), text(r, "delays_between_losses").c_str(), stolen,
              witness.active() ? "witness " : "no witness: ", witness.state().c_str());
  const bool judged =
      dropouts == 0 || (witness.active() ? !unexplained.empty() || explained.empty() : stolen <= 50) || played_at <= 0;
  if (judged) {
    EXPECT_EQ(dropouts, 0) << "late host blocks " << late_blocks << ", CPU stolen " << stolen << " ms; losses not the machine's:"
                           << unexplained << explained;
  }

  EXPECT_EQ(number(r, "editor_created"), 1);
  EXPECT_EQ(number(r, "editor_visible"), 1);
  EXPECT_GT(number(r, "editor_colours"), 1);
  EXPECT_EQ(number(r, "editor_closed"), 1);

  EXPECT_EQ(number(r, "instrument_descriptions"), 1);
  EXPECT_EQ(text(r, "instrument_description").rfind("Tarnel Instrument|Instrument|", 0), 0u);
  EXPECT_EQ(number(r, "instrument_processed"), 1);

  EXPECT_EQ(number(r, "tarnel_bare_ok"), 1);
  EXPECT_EQ(number(r, "instrument_bare_ok"), 1);
  if (!judged) {
    GTEST_SKIP() << dropouts << " dropouts not judged, "
                 << (witness.active() ? "every loss in a stall of the machine:" + explained
                                      : "the hypervisor took " + std::to_string(stolen) + " ms of CPU during the run");
  }
}
