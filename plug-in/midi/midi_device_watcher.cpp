/*
 * A differing list replaces the stored one before poll returns, so each change is reported just
 * once.
 */
#include "plug-in/midi/midi_device_watcher.h"

#include <utility>

midi_device_watcher_t::midi_device_watcher_t(midi_system_it& system) : m_system(system), m_last(system.outputs()) {}

bool midi_device_watcher_t::poll() {
  std::vector<midi_port_info_t> now = m_system.outputs();
  if (now == m_last) return false;
  m_last = std::move(now);
  return true;
}
