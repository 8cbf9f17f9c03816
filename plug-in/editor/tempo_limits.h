#pragma once
// The MIDI clock tempo a typed value becomes: 5..999 BPM, then by JUCE's host type at most 990 in
// Logic (12), at most 500 in Pro Tools (17), at least 20 in Ableton Live (1..7).

#include <algorithm>

inline double limit_tempo(double bpm, int host_type) {
  double t = std::clamp(bpm, 5.0, 999.0);
  if (host_type == 12) {
    t = std::min(t, 990.0);
  } else if (host_type == 17) {
    t = std::min(t, 500.0);
  } else if (host_type >= 1 && host_type <= 7) {
    t = std::max(t, 20.0);
  }
  return t;
}
