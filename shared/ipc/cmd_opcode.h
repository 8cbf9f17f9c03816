#pragma once
// Command codes of the feeder protocol. The control channel carries every code but cmd_samples,
// which travels only on a device's sample stream. Sizes, flags and tickets live in the frame
// header; these are the u16 opcode values alone.

#include <cstdint>

namespace ipc {

enum cmd_opcode_t : uint16_t {
  cmd_exit = 1,  // bare header, flags 0: the feeder's reader loop ends

  cmd_adm_enum = 256,
  cmd_adm_default_device = 257,
  cmd_audio_device_list_changed = 258,  // event from the feeder
  cmd_audio_device_changed = 259,       // event from the feeder, carries "ch_flags"

  cmd_ad_name = 272,
  cmd_ad_instance_uid = 273,
  cmd_ad_num_input_streams = 274,
  cmd_ad_num_input_channels = 275,
  cmd_ad_num_output_streams = 276,
  cmd_ad_num_output_channels = 277,
  cmd_ad_is_active = 278,
  cmd_ad_is_default = 279,
  cmd_ad_sample_rate = 280,
  cmd_ad_sample_rates = 281,
  cmd_ad_set_sample_rate = 282,
  cmd_ad_buffer_size = 283,
  cmd_ad_buffer_sizes = 284,
  cmd_ad_set_buffer_size = 285,
  cmd_ad_dump_available_virtual_formats = 286,  // no reply
  cmd_ad_start = 287,
  cmd_ad_stream_ready = 288,  // no reply
  cmd_ad_stop_sync = 289,
  cmd_samples = 290,        // binary frame on a sample stream: feeder request, plug-in reply
  cmd_resync_device = 291,  // event from the feeder, echoed back by the plug-in; no reply
  cmd_ad_latency = 292,
};

}  // namespace ipc
