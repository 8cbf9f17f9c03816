#pragma once
// Notices changes of the system's list of MIDI outputs by comparing it with the previous reading;
// the plug-in polls it from a message-thread timer.

#include <vector>

#include "plug-in/midi/midi_port.h"

class midi_device_watcher_t {
 public:
  // The current list is the baseline: creating a watcher reports no change.
  explicit midi_device_watcher_t(midi_system_it& system);
  // True when the list differs from the one of the previous call (names, identifiers or order).
  bool poll();

 private:
  midi_system_it& m_system;
  std::vector<midi_port_info_t> m_last;
};
