#pragma once
// The device access API: C-style functions on a device manager (adm_) and on one device (ad_),
// change notifications to subscribers, audio to callback objects. The engine and the editor reach
// external devices only through it; each back-end (the feeder client in the plug-in, the device
// layer inside the feeder) implements the same functions.
//
// Conventions:
// - adm_cx_t and ad_cx_t are opaque and always held by shared pointer; their members belong to the
//   back-end. The manager hands out one ad_cx_t per device id, so devices compare by pointer. A
//   device stays valid as long as somebody holds it, even after the manager has dropped it.
// - Every function accepts an empty manager or device pointer and then returns its empty value
//   (0, 0.0, an empty text or list, false) without doing anything.
// - Requests block the calling thread until the back-end answers. A dead back-end counts as an
//   empty answer: the function returns its empty value, it does not throw. An answer of the wrong
//   type (a protocol violation) is logged and counts as an empty answer too.
// - [any thread] except the back-end's own threads (its control reader and a device's stream
//   thread), which must stay free to deliver the answers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/ipc/ch_flags.h"

// One time record of a device buffer, filled by back-ends that have timing (else all zero).
struct audio_time_record_t {
  uint64_t sample_position = 0;
  uint32_t rate_period_ns = 0;  // 1000000, 10000000 or 1000000000
  uint32_t rate_frames = 0;     // frames in that period at the current rate
  uint64_t system_time_ns = 0;
  uint32_t markers[2] = {0, 0};  // both 1 when the record is filled
};
static_assert(sizeof(audio_time_record_t) == 32);

#include "plug-in/devices/audio_devices.api.h"
