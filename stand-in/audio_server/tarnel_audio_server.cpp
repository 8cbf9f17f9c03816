// tarnel-audio-server: plays the audio server for a driver bundle. Options run in command-line
// order: --driver BUNDLE, --storage FILE, --notify-log FILE, --walk, --set OBJ:SEL[:SCOPE]=VALUE,
// --wait-ms N, --unload.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "stand-in/audio_server/as_harness.h"

int main(int argc, char** argv) {
  try {
    as_harness_t h;
    bool initialized = false;
    for (int i = 1; i < argc; ++i) {
      const std::string opt = argv[i];
      auto arg = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error("missing value for " + opt);
        return argv[++i];
      };
      if (opt == "--storage") {
        h.set_storage_file(arg());
      } else if (opt == "--notify-log") {
        h.set_notify_log(arg());
      } else if (opt == "--driver") {
        if (!h.load(arg())) {
          std::cerr << "load failed: " << h.error() << "\n";
          return 1;
        }
        const OSStatus r = h.initialize();
        initialized = r == 0;
        if (!initialized) std::cerr << "Initialize answered " << r << "\n";
      } else if (opt == "--walk") {
        h.walk(std::cout);
      } else if (opt == "--set") {
        h.set(arg(), std::cout);
      } else if (opt == "--wait-ms") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg())));
      } else if (opt == "--unload") {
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
    (void)initialized;
    h.wait_config_idle();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tarnel-audio-server: " << e.what() << "\n";
    return 1;
  }
}
