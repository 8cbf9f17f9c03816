#pragma once
// The change mask of audio_device_change_it::audio_device_changed and of the "ch_flags" key of
// cmd_audio_device_changed. Bits not listed here are not defined; receivers pass them on unchanged.

#include <cstdint>

enum ch_flags_e : uint32_t {
  ch_name = 0x1,                   // event adds "name"
  ch_sample_rate = 0x2,            // event adds "sr"
  ch_sample_rates = 0x4,
  ch_buffer_size = 0x8,
  ch_buffer_sizes = 0x10,
  ch_num_input_channels = 0x20,    // event adds "ic"
  ch_num_output_channels = 0x40,   // event adds "oc"
  ch_default_device = 0x80,        // a new default endpoint (in-process back-ends only)
  ch_device_restarted = 0x40000,   // the feeder started, re-instantiated or restarted the device
  ch_callbacks_late = 0x80000,     // the device's buffer callbacks have repeatedly come late
};
