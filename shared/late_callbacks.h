#pragma once
// The late-callback rule of the feeder's device layers: a buffer callback that comes more than
// twice the buffer period after the previous one is late; the late count stops at 5, and a late
// callback that finds it there makes the report (ch_callbacks_late) due. [device thread] never
// blocks or allocates

#include <cstdint>

// `now_us` is this callback's time; `previous_us` (0: none yet) becomes it. A period of 0 turns
// the check off.
inline bool late_callback_check(uint64_t now_us, uint64_t& previous_us, int32_t& late_count, uint64_t period_us) {
  bool due = false;
  if (previous_us != 0 && period_us != 0 && now_us - previous_us > 2 * period_us) {
    if (++late_count > 5) {
      late_count = 5;
      due = true;
    }
  }
  previous_us = now_us;
  return due;
}
