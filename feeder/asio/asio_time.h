#pragma once
// The arithmetic of a buffer switch's timing: the time record filled from a driver's time info,
// the late-switch rule, and the steady clock they read (a seam that tests replace). Nothing here
// calls a driver or the system besides the steady clock. [driver thread] never blocks or allocates

#include <cstdint>

#include "feeder/asio/asio.h"
#include "plug-in/devices/audio_devices.h"

// Steady clock in whole microseconds / milliseconds; the test clock when one is installed.
uint64_t asio_steady_us();
int64_t asio_steady_ms();
// Installs a clock returning microseconds (null restores the system's). [tests only]
void asio_set_steady_clock_for_tests(uint64_t (*now_us)());

// A usable sample rate: finite and > 0.
bool asio_rate_usable(double rate);

// Fills `rec` from the time info at `rate`: sample position and system time copied, the rate as
// (period ns, frames in that period), both markers 1. A rate that is not usable leaves `rec` all
// zero.
void asio_fill_time(audio_time_record_t& rec, const ASIOTime& time, double rate);

// The period of a buffer in whole microseconds (truncated); 0 when the rate is not usable or the
// frame count is not positive, which turns the late check off.
uint64_t asio_period_us(int32_t frames, double rate);

// The late check of one switch: with a previous switch time and a period, a gap of more than
// twice the period counts as late. Updates *late_count (held at 5) and *previous_us (= now).
// True when this switch made the count exceed 5, which is when the report is due.
bool asio_check_late(uint64_t now_us, uint64_t& previous_us, int32_t& late_count, int32_t frames, double rate);
