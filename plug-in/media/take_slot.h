#pragma once
// One object handed between the audio thread and a control thread through one atomic word. The
// audio thread lends the object for the length of one block and gives it back; the control side
// puts an object into the empty slot, and takes it out again only while it is not lent, so that
// whoever holds the object may touch it without a lock. Plain C++, no allocation.

#include <atomic>
#include <chrono>
#include <thread>

template <class T>
class take_slot_t {
 public:
  // [audio thread] never blocks: the object or null. Until give_back the slot is marked lent.
  T* lend() { return m_slot.exchange(lent(), std::memory_order_acquire); }
  // [audio thread] ends the lending with what lend() returned.
  void give_back(T* object) { m_slot.store(object, std::memory_order_release); }

  // [control] Puts `object` into the empty slot; waits at most `limit` for a lent slot to come
  // back. False when it did not (the audio thread was kept from running).
  bool install(T* object, std::chrono::nanoseconds limit) { return swap(nullptr, object, limit); }
  // [control] Takes `object` out of the slot, with the same wait.
  bool remove(T* object, std::chrono::nanoseconds limit) { return swap(object, nullptr, limit); }
  // [control, when no block can run any more] Empties the slot.
  void clear() { m_slot.store(nullptr, std::memory_order_release); }

 private:
  static T* lent() {
    alignas(T) static unsigned char mark[sizeof(T)];
    return reinterpret_cast<T*>(mark);
  }

  bool swap(T* from, T* to, std::chrono::nanoseconds limit) {
    auto const until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      T* expected = from;
      if (m_slot.compare_exchange_weak(expected, to, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
      // Anything but the mark means the slot holds another object: only the control side fills it.
      if (expected != lent() && expected != from) return false;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
  }

  std::atomic<T*> m_slot{nullptr};
};
