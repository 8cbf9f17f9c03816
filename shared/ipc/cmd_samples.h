#pragma once
// The samples frame (cmd_samples) of a device's sample stream: a frame header, then
//
//   offset 12  u32  frames        samples per channel
//   offset 16  u32  channels      channels carried in this frame
//   offset 20  u32  out_channels  channels the sender wants back (0 in a reply)
//   offset 24  8 B  sample_time   float64 time of the block; a reply returns these bytes unchanged
//   offset 32  f32  samples       planar: channel c at 32 + 4 * frames * c
//
// little-endian, size = 32 + 4 * frames * channels. The feeder sends requests (flags
// cmd_flag_sync, its own ticket); the plug-in answers each with a reply (cmd_flag_reply, the
// request's ticket, channels = the request's out_channels).
//
// Everything read from a peer is checked before use: the sizes are computed in 64 bits, must
// match the frame's size exactly, and frames and channel counts have upper bounds. A frame that
// fails the check is a protocol error: the caller drops it and reads no sample of it.
//
// [audio thread] cmd_samples_check, cmd_samples_write, cmd_samples_channel never allocate, block
// or log; cmd_samples_parse logs only when it refuses a frame.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/ipc/cmd_hdr.h"

namespace ipc {

inline constexpr uint32_t cmd_samples_hdr_size = 32;
inline constexpr uint32_t cmd_samples_frames_max = 65536;
inline constexpr uint32_t cmd_samples_channels_max = 256;

// The fields of a samples frame besides its samples.
struct cmd_samples_t {
  uint16_t flags = 0;
  uint32_t ticket_id = 0;
  uint32_t frames = 0;
  uint32_t channels = 0;
  uint32_t out_channels = 0;
  uint64_t sample_time = 0;  // the 8 bytes as they travel, never converted (NaN payloads survive)
};

enum class cmd_samples_error_e {
  none,
  opcode,            // not cmd_samples
  short_frame,       // size below 32
  frames_max,        // frames above cmd_samples_frames_max
  channels_max,      // channels or out_channels above cmd_samples_channels_max
  size_mismatch,     // size differs from 32 + 4 * frames * channels
  frame_size_max,    // above the largest frame a command endpoint carries (cmd_frame_size_max)
  misaligned,        // the frame does not start on a 4-byte boundary (a local fault, not the peer's)
};

const char* cmd_samples_error_str(cmd_samples_error_e error);

// 32 + 4 * frames * channels, in 64 bits: never wraps for any pair of u32.
constexpr uint64_t cmd_samples_frame_size(uint32_t frames, uint32_t channels) {
  return cmd_samples_hdr_size + uint64_t{4} * frames * channels;
}

// The reply to a request: flags cmd_flag_reply, the same ticket, frames and sample_time, channels
// = the request's out_channels, out_channels 0.
cmd_samples_t cmd_samples_reply_of(const cmd_samples_t& request);

// Checks a received frame of cmd->size bytes and fills `out` (when not null) only when it passes.
cmd_samples_error_e cmd_samples_check(const cmd_hdr_t* cmd, cmd_samples_t* out);

// cmd_samples_check that logs a refused frame at error level, area rpc, as
// "cmd_samples_parse wrong cmd opcode: %u", "cmd_samples_parse wrong cmd size: %u" or
// "cmd_samples_parse <reason> ..." and returns false.
bool cmd_samples_parse(const cmd_hdr_t* cmd, cmd_samples_t* out);

// Planar samples of channel c of a frame that passed the check (c < channels).
const float* cmd_samples_channel(const cmd_hdr_t* cmd, uint32_t c);
float* cmd_samples_channel(cmd_hdr_t* cmd, uint32_t c);

// Writes the 32 header bytes of a samples frame described by `s` into `frame` (4-byte aligned,
// `capacity` bytes). Samples are written by the caller through cmd_samples_channel. Returns false,
// writing nothing, when the counts exceed the bounds, the frame exceeds cmd_frame_size_max or it
// does not fit `capacity`.
bool cmd_samples_write(void* frame, size_t capacity, const cmd_samples_t& s);

// A whole frame on the heap, for tests and non-real-time senders: the header of `s` and, when
// `samples` is not null, s.channels channel pointers of s.frames samples each (else zeros).
// An empty vector when the counts exceed the bounds.
std::vector<uint8_t> cmd_samples_build(const cmd_samples_t& s, const float* const* samples);

}  // namespace ipc
