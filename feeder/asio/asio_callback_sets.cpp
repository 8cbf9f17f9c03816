/*
 * Gives driver calls that carry no context a receiver object, by compiling a separate copy of the
 * four forwarders for each table entry with its number fixed as K. The constructor takes an index
 * from the free list, then sets the receiver under the entry's lock; a driver call reads the
 * receiver under a shared lock of that entry; the destructor clears it before handing the index
 * back. The free-list mutex and an entry's lock are never held together.
 */
#include "feeder/asio/asio_callback_sets.h"

#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "shared/lgr.h"

namespace {

// The shared_mutex makes an entry impossible to copy or move, so the address of callbacks stays
// put. The lock guards receiver; callbacks is written once while the table is built and is read
// without it.
struct callback_entry_t {
  ASIOCallbacks callbacks{};
  asio_callbacks_cx_it* receiver = nullptr;
  std::shared_mutex lock;
};

struct callback_table_t {
  std::array<callback_entry_t, asio_callback_set_count> entries;
  std::mutex free_lock;
  std::vector<int32_t> free_list;
};

// Declared ahead because the forwarders call it, while its definition needs callback_sets, which
// is built from the forwarders.
callback_table_t& table();

void log_receiver_exception(std::atomic<bool>& logged, const char* callback, int index) {
  if (!logged.exchange(true))
    lgr_err(lgr_area_audio, "asio callback set %d, %s - the receiver threw; the call returns empty", index,
            callback);
}

// The four forwarders of entry K. [driver thread] a shared lock of the entry and one virtual call.
template <int K>
struct forwarders_t {
  static void buffer_switch(int32_t index, ASIOBool direct) {
    static std::atomic<bool> logged{false};
    try {
      auto& e = table().entries[K];
      // Held through the receiver's whole call, which is what makes the destructor wait. A
      // receiver must not destroy its own asio_callback_gen_t from inside a callback: that thread
      // would ask for the lock exclusively while holding it shared.
      std::shared_lock hold(e.lock);
      if (e.receiver) e.receiver->bufferSwitch(index, direct);
    } catch (...) {
      log_receiver_exception(logged, "bufferSwitch", K);
    }
  }
  static void sample_rate_did_change(ASIOSampleRate rate) {
    static std::atomic<bool> logged{false};
    try {
      auto& e = table().entries[K];
      std::shared_lock hold(e.lock);
      if (e.receiver) e.receiver->sampleRateDidChange(rate);
    } catch (...) {
      log_receiver_exception(logged, "sampleRateDidChange", K);
    }
  }
  static int32_t asio_message(int32_t selector, int32_t value, void* message, double* opt) {
    static std::atomic<bool> logged{false};
    try {
      auto& e = table().entries[K];
      std::shared_lock hold(e.lock);
      return e.receiver ? e.receiver->asioMessage(selector, value, message, opt) : 0;
    } catch (...) {
      log_receiver_exception(logged, "asioMessage", K);
      return 0;
    }
  }
  static ASIOTime* buffer_switch_time_info(ASIOTime* params, int32_t index, ASIOBool direct) {
    static std::atomic<bool> logged{false};
    try {
      auto& e = table().entries[K];
      std::shared_lock hold(e.lock);
      return e.receiver ? e.receiver->bufferSwitchTimeInfo(params, index, direct) : nullptr;
    } catch (...) {
      log_receiver_exception(logged, "bufferSwitchTimeInfo", K);
      return nullptr;
    }
  }
  static constexpr ASIOCallbacks set{&buffer_switch, &sample_rate_did_change, &asio_message,
                                     &buffer_switch_time_info};
};

template <size_t... K>
constexpr std::array<ASIOCallbacks, sizeof...(K)> make_sets(std::index_sequence<K...>) {
  // Expands to forwarders_t<0>::set, forwarders_t<1>::set and so on, so position k holds the
  // functions that look up entry k.
  return {forwarders_t<int(K)>::set...};
}

// Built at compile time: nothing is generated at run time.
constexpr auto callback_sets = make_sets(std::make_index_sequence<asio_callback_set_count>{});

callback_table_t& table() {
  // Set up once per process, on first use, by the thread-safe initialisation of a local static.
  static callback_table_t* t = [] {
    auto* made = new callback_table_t;  // lives until the process ends: drivers may call late
    for (int k = 0; k < asio_callback_set_count; ++k) {
      // A writable copy, because callbacks() returns a non-const pointer and callback_sets is
      // constexpr.
      made->entries[k].callbacks = callback_sets[k];
      made->free_list.push_back(k);
    }
    return made;
  }();
  return *t;
}

}  // namespace

asio_callback_gen_t::asio_callback_gen_t(asio_callbacks_cx_it* receiver) {
  auto& t = table();
  {
    std::lock_guard hold(t.free_lock);
    if (!t.free_list.empty()) {
      m_index = t.free_list.back();
      t.free_list.pop_back();
    }
  }
  if (m_index >= 0) {
    auto& e = t.entries[m_index];
    std::unique_lock hold(e.lock);
    e.receiver = receiver;
  }
}

asio_callback_gen_t::~asio_callback_gen_t() {
  if (m_index < 0) return;
  auto& t = table();
  {
    auto& e = t.entries[m_index];
    std::unique_lock hold(e.lock);
    e.receiver = nullptr;
  }
  std::lock_guard hold(t.free_lock);
  // Comes after the receiver is cleared; the other way round, a new owner could take the index and
  // have its receiver overwritten with null. The vector has already held all 32 indices, so this
  // push needs no allocation.
  t.free_list.push_back(m_index);
}

ASIOCallbacks* asio_callback_gen_t::callbacks() const {
  return m_index >= 0 ? &table().entries[m_index].callbacks : nullptr;
}
