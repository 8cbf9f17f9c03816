#pragma once
// The system's MIDI outputs as the engine sees them: a list of named outputs and one open output
// that sends a message now or schedules a block of time-stamped messages on its own sending thread.
// The build selects the back-end (JUCE's MidiOutput in the plug-in, a recorder in tests).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct midi_port_info_t {
  std::string name;
  std::string identifier;
  bool operator==(const midi_port_info_t&) const = default;
};

// One message of a host block: `sample_pos` frames after the block's start.
struct midi_event_t {
  const uint8_t* data;
  int size;
  int sample_pos;
};

struct midi_port_it {
  // Closes the output: stops its sending thread (waiting at most 5000 ms) and drops pending messages.
  virtual ~midi_port_it() = default;
  virtual std::string name() const = 0;
  // Sends at once, past the queue of scheduled messages.
  virtual void send_now(const uint8_t* data, int size) = 0;
  // Starts the sending thread that delivers scheduled messages.
  virtual void start_background() = 0;
  // [audio thread] queues the events: event i goes out at start_ms + sample_pos * 1000 / sample_rate
  // on the process's millisecond counter (that of midi_system_it::now_ms). Never blocks on the sender.
  virtual void send_block(const midi_event_t* events, int count, double start_ms, double sample_rate) = 0;
};

struct midi_system_it {
  virtual ~midi_system_it() = default;
  virtual std::vector<midi_port_info_t> outputs() = 0;
  // None when the output does not exist or fails to open.
  virtual std::unique_ptr<midi_port_it> open(const std::string& identifier) = 0;
  // The millisecond counter that anchors scheduled messages (it wraps after 2^32 ms).
  virtual uint32_t now_ms() = 0;
};
