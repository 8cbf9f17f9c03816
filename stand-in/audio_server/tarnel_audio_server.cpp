// tarnel-audio-server: plays the audio server for a driver bundle. Options run in command-line
// order: --driver BUNDLE, --storage FILE, --notify-log FILE, --walk, --set OBJ:SEL[:SCOPE]=VALUE,
// --wait-ms N, --unload; IO: --rate HZ, --frames N, --loop, --record-input FILE, --apps NAME,
// --stats, --frames-change S:N (N frames per cycle after S seconds of IO) (settings that apply to a
// following --run-io), --run-io (one built-in client starts
// IO; prints "ready"), --seconds S (lets IO run for S seconds).
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/cmd_line.h"
#include "shared/ipc/unix_domain_connection.h"

#include "stand-in/audio_server/as_apps.h"
#include "stand-in/audio_server/as_harness.h"
#include "stand-in/audio_server/as_io.h"

namespace {

void usage() {
  std::cerr << "usage: tarnel-audio-server [--driver BUNDLE] [--storage FILE] [--notify-log FILE] [--walk]\n"
               "                          [--set OBJ:SEL[:SCOPE]=VALUE] [--wait-ms N] [--unload]\n"
               "                          [--rate HZ] [--frames N] [--loop] [--record-input FILE] [--apps NAME]\n"
               "                          [--stats] [--frames-change S:N] [--run-io] [--seconds S]\n"
               "Options run in command-line order; the IO settings apply to --run-io wherever they stand.\n"
               "HZ 8000-384000, N frames 1-32768, --wait-ms 0-600000, S 0-86400.\n";
}

struct action_t {
  std::string opt;
  std::string value;
  double number = 0.0;
};

// Reads the whole command line before anything runs: every value checked, the IO settings taken.
std::vector<action_t> parse(int argc, char** argv, as_io_t::options_t& io, std::string& apps_name, bool& stats) {
  shared::cmd_line_t cl(argc, argv);
  std::vector<action_t> actions;
  while (!cl.done()) {
    action_t a;
    a.opt = cl.option();
    const std::string& o = a.opt;
    if (o == "--rate") io.rate = cl.real(o, 8000, 384000);
    else if (o == "--frames") io.frames = static_cast<uint32_t>(cl.integer(o, 1, 16384 * 2));
    else if (o == "--loop") io.loop = true;
    else if (o == "--record-input") io.record_input = cl.file_to_write(o);
    else if (o == "--apps") {
      apps_name = cl.name(o);
      if (!ipc::ud_name_valid(apps_name)) throw shared::cmd_line_error_e("--apps needs a socket name without '/'");
    } else if (o == "--stats") stats = true;
    else if (o == "--frames-change") {
      // S:N: the cycles have N frames after S seconds of IO.
      const std::string v = cl.text(o);
      const size_t colon = v.find(':');
      if (colon == std::string::npos) throw shared::cmd_line_error_e("--frames-change needs S:N");
      io.change_after_s = shared::cmd_line_real(o + " seconds", v.substr(0, colon), 0, 86400);
      io.change_frames = static_cast<uint32_t>(shared::cmd_line_integer(o + " frames", v.substr(colon + 1), 1, 16384));
    }
    else if (o == "--walk" || o == "--run-io" || o == "--unload") actions.push_back(a);
    else if (o == "--storage" || o == "--notify-log") {
      a.value = cl.file_to_write(o);
      actions.push_back(a);
    } else if (o == "--driver") {
      a.value = cl.name(o);
      std::error_code ec;
      if (!std::filesystem::is_directory(a.value, ec))
        throw shared::cmd_line_error_e("--driver needs a bundle folder that exists: \"" + a.value + "\"");
      actions.push_back(a);
    } else if (o == "--set") {
      a.value = cl.text(o);
      (void)as_parse_set_spec(a.value);
      actions.push_back(a);
    } else if (o == "--wait-ms") {
      a.number = static_cast<double>(cl.integer(o, 0, 600000));
      actions.push_back(a);
    } else if (o == "--seconds") {
      a.number = cl.real(o, 0, 86400);
      actions.push_back(a);
    } else {
      throw shared::cmd_line_error_e("unknown option " + o);
    }
  }
  return actions;
}

}  // namespace

int main(int argc, char** argv) {
  as_io_t::options_t io_opts;
  std::string apps_name;
  bool stats = false;
  std::vector<action_t> actions;
  try {
    actions = parse(argc, argv, io_opts, apps_name, stats);
  } catch (const shared::cmd_line_error_e& e) {
    std::cerr << "tarnel-audio-server: " << e.what() << "\n";
    usage();
    return shared::cmd_line_usage_exit;
  }
  try {
    as_harness_t h;
    std::unique_ptr<as_io_t> io;
    std::unique_ptr<as_apps_t> apps;
    auto end_io = [&] {
      if (io) io->stop();
      apps.reset();
    };
    // The driver's work that does not end keeps the module loaded: the process ends without it.
    auto unload = [&] {
      const bool ok = h.unload();
      if (!ok && h.in_flight()) {
        std::fflush(stdout);
        std::cerr << "tarnel-audio-server: " << h.error() << "\n";
        std::_Exit(1);
      }
      return ok;
    };
    for (const action_t& a : actions) {
      const std::string& opt = a.opt;
      if (opt == "--storage") {
        h.set_storage_file(a.value);
      } else if (opt == "--notify-log") {
        h.set_notify_log(a.value);
      } else if (opt == "--driver") {
        if (!h.load(a.value)) {
          std::cerr << "load failed: " << h.error() << "\n";
          return 1;
        }
        const OSStatus r = h.initialize();
        if (r != 0) std::cerr << "Initialize answered " << r << "\n";
      } else if (opt == "--walk") {
        h.walk(std::cout);
      } else if (opt == "--set") {
        // A setting the driver refused is a failed run: what comes after it would test a device
        // that is not in the state it asked for.
        if (const OSStatus r = h.set(a.value, std::cout); r != 0) {
          std::cerr << "tarnel-audio-server: the driver refused --set " << a.value << ": result=" << r << "\n";
          end_io();
          return 1;
        }
      } else if (opt == "--wait-ms") {
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(a.number)));
      } else if (opt == "--run-io") {
        if (!apps_name.empty()) {
          apps = std::make_unique<as_apps_t>(h, apps_name, io_opts.rate);
          if (!apps->ok()) return 1;
        }
        io = std::make_unique<as_io_t>(h);
        as_apps_t* ap = apps.get();
        const bool started = io->start(
            io_opts, ap ? as_io_t::input_tap_t([ap](uint64_t st, uint32_t n, const float* in) { ap->send_input(st, n, in); })
                        : as_io_t::input_tap_t{},
            ap ? as_io_t::mix_source_t([ap](uint64_t st, uint32_t n, float* out) { ap->mix(st, n, out); })
               : as_io_t::mix_source_t{});
        if (!started) {
          std::cerr << "IO did not start\n";
          return 1;
        }
        while (io->cycles() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::cout << "ready" << std::endl;
      } else if (opt == "--seconds") {
        std::this_thread::sleep_for(std::chrono::duration<double>(a.number));
      } else if (opt == "--unload") {
        end_io();
        if (!unload()) {
          std::cout << "unload failed" << std::endl;
          return 1;
        }
        std::cout << "unload ok" << std::endl;
      }
    }
    end_io();
    if (h.module_handle()) unload();
    if (stats && io) {
      const auto s = io->stats();
      std::printf("io_cycles=%llu late_cycles=%llu max_io_us=%.1f p99_io_us=%.1f\n",
                  static_cast<unsigned long long>(s.io_cycles), static_cast<unsigned long long>(s.late_cycles),
                  s.max_io_us, s.p99_io_us);
    }
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tarnel-audio-server: " << e.what() << "\n";
    return 1;
  }
}
