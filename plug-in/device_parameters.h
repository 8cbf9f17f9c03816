#pragma once
// device_parameters_t: what the processor knows of one external path. The path's FIFO and its
// device handle join these fields with the device layer.

#include <string>

inline constexpr char const* none_device = "None";

struct device_parameters_t {
  std::string dev_name = none_device;
  std::string dev_ch_type = "Mono";
  std::string dev_channels = "Channel 1";
  std::string api_name;
  std::string fifo_dev_name;  // the device the FIFO's device side was last configured for
  int dev_buff_size = 0;
  int dev_num_channels = 0;
  int first_channel = 0;  // selected device channels, counted from 0
  int last_channel = 0;
  bool started = false;
  bool primed = false;

  bool is_none() const { return dev_name == none_device; }
};
