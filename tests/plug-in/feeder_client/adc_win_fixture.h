#pragma once
// Shared by the Windows programs that drive the client over the real tarnel-feeder.exe: the feeder
// is the build's own, reached through the client's seam for the executable path.
#include "plug-in/feeder_client/adc.subprocess.win32.h"
#include "tests/feeder/asio/asio_feeder_peer.h"

namespace adc_win_test {

// While it lives, managers launch the build's tarnel-feeder.exe; afterwards the installed one.
struct feeder_of_the_build_t {
  feeder_of_the_build_t() { asio::adm_subprocess_set_feeder_path_for_tests(asio_test::artifact(L"tarnel-feeder.exe")); }
  ~feeder_of_the_build_t() { asio::adm_subprocess_set_feeder_path_for_tests(L""); }
  feeder_of_the_build_t(const feeder_of_the_build_t&) = delete;
  feeder_of_the_build_t& operator=(const feeder_of_the_build_t&) = delete;
};

}  // namespace adc_win_test
