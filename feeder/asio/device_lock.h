#pragma once
// The device lock protocol of an ASIO device. The lock is a reader/writer lock taken only through
// acquire_lock / release_lock, recursively per thread: each thread keeps a table of the locks it
// holds with its exclusive, shared and nested-shared counts (shared requests made while it holds the
// lock exclusively, which do not touch the lock). An upgrade (exclusive asked while the thread holds
// the lock shared) is logged and refused: the guard stays not held, nothing blocks.
//
// Writers (the main thread: start, stop, resynchronisation) enter through device_writer_t, which
// announces itself in reconfig_pending before it takes the gate and then the lock exclusively.
// The buffer switch enters through device_switch_enter: while a writer is announced it skips the
// buffer at once, so a writer waits at most for the one switch that is inside, and later switches
// never queue in front of it. Lock order: gate before device lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

struct rw_guard_t {
  rw_guard_t(std::shared_mutex& lock, bool shared) : lock(&lock), shared(shared) {}
  ~rw_guard_t();
  rw_guard_t(const rw_guard_t&) = delete;
  rw_guard_t& operator=(const rw_guard_t&) = delete;

  std::shared_mutex* lock;
  bool shared;  // true: reader
  bool held = false;
};

// One entry of a thread's lock table.
struct rw_entry_t {
  std::shared_mutex* lock;
  uint16_t exclusive_count;
  uint16_t shared_count;
  uint16_t nested_shared_count;
};

// Takes the guard's lock in its mode. Blocks while another thread holds it in the other mode.
void acquire_lock(rw_guard_t& guard);
// Gives back what acquire_lock took; a guard not held is left alone. Never blocks.
void release_lock(rw_guard_t& guard);

// The calling thread's entries (for tests and diagnostics).
const rw_entry_t* rw_entry_of(const std::shared_mutex& lock);

// The writer entry: reconfig_pending := true, gate, lock exclusively, gate released. Leaving the
// section (also by an exception) releases the lock and clears reconfig_pending. [main thread]
class device_writer_t {
 public:
  device_writer_t(std::shared_mutex& device_lock, std::mutex& gate_mutex, std::atomic<bool>& reconfig_pending);
  ~device_writer_t();
  device_writer_t(const device_writer_t&) = delete;
  device_writer_t& operator=(const device_writer_t&) = delete;

 private:
  rw_guard_t m_guard;
  std::atomic<bool>& m_pending;
};

// The buffer switch's entry: false ("skip this buffer") when a writer is announced; otherwise the
// guard (shared) holds the lock on return. [driver thread] waits only for the gate, which a writer
// holds while it waits for a switch that is already inside.
bool device_switch_enter(std::mutex& gate_mutex, const std::atomic<bool>& reconfig_pending, rw_guard_t& guard);
