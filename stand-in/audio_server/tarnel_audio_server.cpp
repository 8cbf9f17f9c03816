// tarnel-audio-server: plays the audio server for a driver bundle. Options run in command-line
// order: --driver BUNDLE, --storage FILE, --notify-log FILE, --walk, --set OBJ:SEL[:SCOPE]=VALUE,
// --wait-ms N, --unload; IO: --rate HZ, --frames N, --loop, --record-input FILE, --apps NAME,
// --stats, --frames-change S:N (N frames per cycle after S seconds of IO) (settings that apply to a
// following --run-io), --run-io (one built-in client starts
// IO; prints "ready"), --seconds S (lets IO run for S seconds).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "stand-in/audio_server/as_apps.h"
#include "stand-in/audio_server/as_harness.h"
#include "stand-in/audio_server/as_io.h"

int main(int argc, char** argv) {
  try {
    as_harness_t h;
    as_io_t::options_t io_opts;
    std::unique_ptr<as_io_t> io;
    std::unique_ptr<as_apps_t> apps;
    std::string apps_name;
    bool stats = false;
    auto end_io = [&] {
      if (io) io->stop();
      apps.reset();
    };
    // IO settings apply to --run-io wherever they stand.
    for (int i = 1; i < argc; ++i) {
      const std::string opt = argv[i];
      const bool has = i + 1 < argc;
      if (opt == "--rate" && has) io_opts.rate = std::stod(argv[++i]);
      else if (opt == "--frames" && has) io_opts.frames = uint32_t(std::stoul(argv[++i]));
      else if (opt == "--loop") io_opts.loop = true;
      else if (opt == "--record-input" && has) io_opts.record_input = argv[++i];
      else if (opt == "--apps" && has) apps_name = argv[++i];
      else if (opt == "--stats") stats = true;
      else if (opt == "--frames-change" && has) {
        const std::string v = argv[++i];
        const size_t colon = v.find(':');
        size_t used = 0;
        if (colon == std::string::npos) throw std::runtime_error("--frames-change needs S:N");
        io_opts.change_after_s = std::stod(v.substr(0, colon), &used);
        if (used != colon || !(io_opts.change_after_s >= 0)) throw std::runtime_error("--frames-change: bad seconds");
        const std::string f = v.substr(colon + 1);
        io_opts.change_frames = uint32_t(std::stoul(f, &used));
        if (used != f.size() || io_opts.change_frames == 0 || io_opts.change_frames > 16384)
          throw std::runtime_error("--frames-change: frames out of range");
      } else if (opt != "--walk" && opt != "--run-io" && opt != "--unload" && has) ++i;
    }
    if (io_opts.frames == 0 || io_opts.frames > 16384 * 2) throw std::runtime_error("--frames out of range");
    if (!(io_opts.rate > 0)) throw std::runtime_error("--rate out of range");
    for (int i = 1; i < argc; ++i) {
      const std::string opt = argv[i];
      auto arg = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error("missing value for " + opt);
        return argv[++i];
      };
      if (opt == "--rate" || opt == "--frames" || opt == "--record-input" || opt == "--apps" || opt == "--frames-change") {
        arg();
      } else if (opt == "--loop" || opt == "--stats") {
      } else if (opt == "--storage") {
        h.set_storage_file(arg());
      } else if (opt == "--notify-log") {
        h.set_notify_log(arg());
      } else if (opt == "--driver") {
        if (!h.load(arg())) {
          std::cerr << "load failed: " << h.error() << "\n";
          return 1;
        }
        const OSStatus r = h.initialize();
        if (r != 0) std::cerr << "Initialize answered " << r << "\n";
      } else if (opt == "--walk") {
        h.walk(std::cout);
      } else if (opt == "--set") {
        h.set(arg(), std::cout);
      } else if (opt == "--wait-ms") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg())));
      } else if (opt == "--run-io") {
        if (!apps_name.empty()) {
          apps = std::make_unique<as_apps_t>(h, apps_name, io_opts.rate);
          if (!apps->ok()) return 1;
        }
        io = std::make_unique<as_io_t>(h);
        as_apps_t* a = apps.get();
        const bool started = io->start(
            io_opts, a ? as_io_t::input_tap_t([a](uint64_t st, uint32_t n, const float* in) { a->send_input(st, n, in); })
                       : as_io_t::input_tap_t{},
            a ? as_io_t::mix_source_t([a](uint64_t st, uint32_t n, float* out) { a->mix(st, n, out); })
              : as_io_t::mix_source_t{});
        if (!started) {
          std::cerr << "IO did not start\n";
          return 1;
        }
        while (io->cycles() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::cout << "ready" << std::endl;
      } else if (opt == "--seconds") {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(arg())));
      } else if (opt == "--unload") {
        end_io();
        if (!h.unload()) {
          std::cout << "unload failed" << std::endl;
          return 1;
        }
        std::cout << "unload ok" << std::endl;
      } else {
        std::cerr << "unknown option " << opt << "\n";
        return 2;
      }
    }
    end_io();
    h.wait_config_idle();
    if (stats && io) {
      const auto s = io->stats();
      std::printf("io_cycles=%llu late_cycles=%llu max_io_us=%.1f p99_io_us=%.1f blocked_cycles=%llu preempted_cycles=%llu\n",
                  static_cast<unsigned long long>(s.io_cycles), static_cast<unsigned long long>(s.late_cycles),
                  s.max_io_us, s.p99_io_us, static_cast<unsigned long long>(s.blocked_cycles),
                  static_cast<unsigned long long>(s.preempted_cycles));
    }
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tarnel-audio-server: " << e.what() << "\n";
    return 1;
  }
}
