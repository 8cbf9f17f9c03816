/*
 * Layers per-thread counting over std::shared_mutex and builds the writer and buffer-switch
 * entries on it. The thread_local table decides whether a request reaches the real mutex or only
 * changes a count, so a guard must be released on the thread that acquired it. Writers and
 * switches meet at the pending flag and the gate.
 */
#include "feeder/asio/device_lock.h"

#include <algorithm>
#include <vector>

#include "shared/lgr.h"

namespace {

std::vector<rw_entry_t>& lock_table() {
  thread_local std::vector<rw_entry_t> entries;
  return entries;
}

// The pointer leads into the vector's storage and is good only until the next push_back or erase
// on this thread.
rw_entry_t* find_entry(const std::shared_mutex* lock) {
  auto& t = lock_table();
  auto it = std::find_if(t.begin(), t.end(), [lock](const rw_entry_t& e) { return e.lock == lock; });
  return it == t.end() ? nullptr : &*it;
}

}  // namespace

rw_guard_t::~rw_guard_t() { release_lock(*this); }

void acquire_lock(rw_guard_t& guard) {
  if (guard.held) return;
  if (rw_entry_t* e = find_entry(guard.lock)) {
    if (!guard.shared) {
      if (e->shared_count != 0) {
        lgr_err(lgr_area_audio,
                "audio_devices.win.asio, acquire_lock, lock upgrade requested but it's not supported. All will hang now");
        return;
      }
      if (e->exclusive_count == 0) guard.lock->lock();
      ++e->exclusive_count;
    } else if (e->exclusive_count == 0) {
      guard.lock->lock_shared();
      ++e->shared_count;
    } else {
      ++e->nested_shared_count;
    }
  } else {
    if (guard.shared)
      guard.lock->lock_shared();
    else
      guard.lock->lock();
    lock_table().push_back({guard.lock, uint16_t(guard.shared ? 0 : 1), uint16_t(guard.shared ? 1 : 0), 0});
  }
  guard.held = true;
}

void release_lock(rw_guard_t& guard) {
  if (!guard.held) return;
  guard.held = false;
  rw_entry_t* e = find_entry(guard.lock);
  // Reached when a nested shared guard outlives the exclusive one, whose release already unlocked
  // and erased the entry. Release guards in reverse order to keep the nested one covered.
  if (!e) return;
  if (!guard.shared) {
    if (--e->exclusive_count == 0) guard.lock->unlock();
  } else if (e->exclusive_count == 0) {
    guard.lock->unlock_shared();
    --e->shared_count;
  } else {
    --e->nested_shared_count;
  }
  if (e->exclusive_count == 0 && e->shared_count == 0) {
    auto& t = lock_table();
    t.erase(t.begin() + (e - t.data()));
  }
}

const rw_entry_t* rw_entry_of(const std::shared_mutex& lock) { return find_entry(&lock); }

device_writer_t::device_writer_t(std::shared_mutex& device_lock, std::mutex& gate_mutex,
                                 std::atomic<bool>& reconfig_pending)
    : m_guard(device_lock, false), m_pending(reconfig_pending) {
  // Raised before waiting for the gate, so switches arriving from now on turn back.
  m_pending.exchange(true);
  try {
    std::lock_guard gate(gate_mutex);
    acquire_lock(m_guard);
  } catch (...) {
    // A constructor that throws gets no destructor call; without this the flag would stay set and
    // later switches would skip their buffers.
    m_pending.exchange(false);
    throw;
  }
}

device_writer_t::~device_writer_t() {
  // Unlocks before the flag drops, so a switch that sees it cleared does not run into this
  // writer's lock. m_guard's own destructor then finds held false and does nothing.
  release_lock(m_guard);
  m_pending.exchange(false);
}

bool device_switch_enter(std::mutex& gate_mutex, const std::atomic<bool>& reconfig_pending, rw_guard_t& guard) {
  if (reconfig_pending.load()) return false;
  std::lock_guard gate(gate_mutex);
  // Checked again because a writer may have announced itself while this thread waited for the
  // gate.
  if (reconfig_pending.load()) return false;
  acquire_lock(guard);
  return true;
}
