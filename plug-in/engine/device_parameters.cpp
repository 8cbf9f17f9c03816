/*
 * Turns a device choice into names and zero-based channel indices, and works out how a path's FIFO
 * follows a device change or a faster device. set_device_parameters passes the selection text to
 * channel_range, which parses each number through channel_number; the other two functions only
 * compute from their arguments.
 */
#include "plug-in/engine/device_parameters.h"

#include <cmath>
#include <stdexcept>

#include "shared/cmd_line.h"

namespace {
int channel_number(std::string const& selection, std::string const& text) {
  try {
    return static_cast<int>(shared::cmd_line_integer("channel selection \"" + selection + "\"", text, 0, device_channels_max));
  } catch (shared::cmd_line_error_e const& e) {
    // Rethrown as the standard type, so callers need not know the command-line parser's own error.
    throw std::invalid_argument(e.what());
  }
}
}  // namespace

void channel_range(std::string const& selection, int max_channels, int& first, int& last) {
  const size_t blank = selection.find(' ');
  const std::string range = blank == std::string::npos ? selection : selection.substr(blank + 1);
  const size_t dash = range.find('-');
  if (dash != std::string::npos) {
    // "Channels 3-4" gives 2 and 3; "Channel 0" gives -1, which the check below turns into the
    // first channel.
    first = channel_number(selection, range.substr(0, dash)) - 1;
    last = channel_number(selection, range.substr(dash + 1)) - 1;
  } else {
    first = last = channel_number(selection, range) - 1;
  }
  // Only a chunk written elsewhere carries such ranges; they must never yield a negative channel
  // count or index, nor more channels than a path carries.
  if (first < 0 || last < first) first = last = 0;
  if (last - first + 1 > max_channels) last = first + max_channels - 1;
}

void set_device_parameters(device_parameters_t& p, std::vector<std::string> const& items, std::string const& api_name,
                           int max_channels) {
  if (items.empty()) throw std::invalid_argument("set_device_parameters: no device name");
  p.dev_name = items[0];
  p.api_name = api_name;
  // A name alone leaves the previous channel type, selection and indices in place.
  if (items.size() == 1) return;
  p.dev_ch_type = items[1].empty() ? std::string("Mono") : items[1];
  p.dev_channels = items.size() < 3 || items[2].empty() ? std::string("Channel 1") : items[2];
  int first = 0;
  int last = 0;
  channel_range(p.dev_channels, max_channels, first, last);
  p.first_channel = first;
  p.last_channel = last;
}

device_change_plan_t plan_device_change(unsigned flags, bool input, bool started) {
  device_change_plan_t plan;
  // Flag 0x40 alone touches only the output path; 0x08 reconfigures either path without a restart.
  plan.reconfigure = (flags & (input ? 0x2Au : 0x4Au)) != 0;
  plan.restart = plan.reconfigure && started && (flags & 0x42u) != 0;
  return plan;
}

int fifo_host_frames(int block, double host_rate, double device_rate) {
  if (block <= 0 || host_rate <= 0.0 || device_rate <= host_rate) return block;
  // Rounded up so a partial frame still has room: 512 frames from 44100 to 48000 Hz are 557.3,
  // hence 558.
  return static_cast<int>(std::ceil(block * device_rate / host_rate));
}
