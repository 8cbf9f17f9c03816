#pragma once
// INTERIM, to be deleted when the Windows client of the Tarnel IO driver lands: a client that never
// finds the driver. It keeps the processor's calls and never calls a sink.

#include <atomic>
#include <cstdint>

#include "plug-in/devices/audio_devices.h"

class vl_tarnel_io_client_t {
 public:
  vl_tarnel_io_client_t() = default;
  void set_audio_callbacks(audio_callback_it*, audio_callback_it*) {}
  void reset_positions() {}
  bool is_ready() const { return false; }
  float sample_rate() const { return 44100.f; }
};
