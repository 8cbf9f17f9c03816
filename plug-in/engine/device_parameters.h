#pragma once
// device_parameters_t: what the processor knows of one external path: the user's choice (name,
// channel type, selection), the FIFO between the device's thread and the host audio thread, and how
// that FIFO was last configured.
//
// Threads: the strings and the configuration fields change on the message thread (or the host's
// thread restoring a state chunk, or the device-change delivery thread) while the audio road is
// suspended; the road reads them under the processor mutex. `buffer` is shared with the device
// thread as device_buffer2_t describes; `primed` is written by the audio thread and cleared by the
// configuring threads.

#include <atomic>
#include <string>
#include <vector>

#include "plug-in/engine/device_buffer2.h"

inline constexpr char const* none_device = "None";
// The virtual device's names: what other applications play to it comes back as the external
// input, and the external output feeds what they record from it.
inline constexpr char const* virtual_input_device = "Tarnel IO driver out";
inline constexpr char const* virtual_output_device = "Tarnel IO driver in";

struct device_parameters_t {
  std::string dev_name = none_device;
  std::string dev_ch_type = "Mono";
  std::string dev_channels = "Channel 1";
  std::string api_name;
  std::string fifo_dev_name;  // the device the FIFO's device side was last configured for
  device_buffer2_t buffer;
  int dev_buff_size = 0;
  int dev_num_channels = 0;
  int first_channel = 0;  // selected device channels, counted from 0
  int last_channel = 0;
  bool started = false;
  std::atomic<bool> primed{false};  // external input: the FIFO held its pre-fill since the last re-prime

  bool is_none() const { return dev_name == none_device; }
  // Selected channels, never negative.
  int selected_channels() const { return last_channel - first_channel + 1; }
};

// The highest channel number a selection may name: as many channels as the feeder's sample frames
// carry (cmd_samples_channels_max). Whether a selection fits its device is the processor's check,
// against the device's own count.
inline constexpr int device_channels_max = 256;

// Applies a choice {device name[, channel type[, selection]]}: an empty type is "Mono", an empty or
// missing selection "Channel 1". The selection's number or range (behind its first blank) sets
// first_channel/last_channel; a selection whose numbers are not whole decimal numbers from 0 to
// device_channels_max throws std::invalid_argument. A range that runs backwards or below channel 1
// selects the first channel; one wider than `max_channels` is cut to that many.
void set_device_parameters(device_parameters_t& p, std::vector<std::string> const& items, std::string const& api_name,
                           int max_channels = 16);
// The selection part of the above: the channels of `selection`, counted from 0. Throws as above.
void channel_range(std::string const& selection, int max_channels, int& first, int& last);

// A host block of `block` frames in the frames of a path's FIFO, which are the device's: a device
// faster than the host moves more of them per block (the most a resampled block plans). A FIFO
// whose host side counts host frames leaves the road no headroom at the beat of the two clocks.
// Never fewer than `block`; `block` itself while either rate is unknown (0).
int fifo_host_frames(int block, double host_rate, double device_rate);

// What a device-change mask asks of one path: reconfigure its FIFO's device side, and restart the
// path's callback (only when it is started). Input path: 0x2A, output path: 0x4A, restart: 0x42.
struct device_change_plan_t {
  bool reconfigure = false;
  bool restart = false;
};
device_change_plan_t plan_device_change(unsigned flags, bool input, bool started);
