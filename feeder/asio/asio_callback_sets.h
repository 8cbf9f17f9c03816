#pragma once
// The process-wide table of 32 ASIO callback sets. A driver's four callbacks carry no context, so
// set k is four functions built for index k that forward each call, arguments unchanged, to the
// receiver bound to entry k. asio_callback_gen_t owns one entry: constructing it binds a free entry
// to a receiver, destroying it waits until no callback of the entry runs, unbinds it and gives the
// entry back. Entries are handed out from the end of a free list (the first owner gets 31) and an
// entry given back is the next one handed out.
//
// A forwarder reached while its entry has no receiver (a driver calling after disposeBuffers)
// returns 0 or null without a call. An exception from a receiver is caught in the forwarder, logged
// once per forwarder, and the forwarder returns 0 or null.

#include <cstdint>

#include "feeder/asio/asio.h"

// The receiver, called on the driver's threads while its entry is bound.
struct asio_callbacks_cx_it {
  virtual ~asio_callbacks_cx_it() = default;
  virtual void bufferSwitch(int32_t doubleBufferIndex, ASIOBool directProcess) = 0;
  virtual void sampleRateDidChange(ASIOSampleRate sRate) = 0;
  virtual int32_t asioMessage(int32_t selector, int32_t value, void* message, double* opt) = 0;
  virtual ASIOTime* bufferSwitchTimeInfo(ASIOTime* params, int32_t doubleBufferIndex, ASIOBool directProcess) = 0;
};

constexpr int asio_callback_set_count = 32;

class asio_callback_gen_t {
 public:
  // Binds a free entry to the receiver; with all 32 taken the index stays -1 and nothing is bound.
  explicit asio_callback_gen_t(asio_callbacks_cx_it* receiver);
  // Waits for a running callback of the entry (including its whole round trip), then unbinds.
  ~asio_callback_gen_t();
  asio_callback_gen_t(const asio_callback_gen_t&) = delete;
  asio_callback_gen_t& operator=(const asio_callback_gen_t&) = delete;

  int32_t index() const { return m_index; }
  // The entry's four function pointers for createBuffers, or null without an entry.
  ASIOCallbacks* callbacks() const;

 private:
  int32_t m_index = -1;
};
