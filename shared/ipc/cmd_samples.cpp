/*
 * Writes, validates and addresses planar audio frames; the functions share no state beyond the
 * frame's own bytes. A receiver must pass a frame through cmd_samples_check or cmd_samples_parse
 * before asking for channel pointers, because cmd_samples_channel uses the frame count stored in
 * the frame unchecked. A sender must likewise write the header before it asks where a channel
 * goes.
 */
#include "shared/ipc/cmd_samples.h"

#include <bit>
#include <cstring>

#include "shared/ipc/cmd_opcode.h"
#include "shared/lgr.h"

namespace ipc {

namespace {

// Offsets of the fields behind the frame header.
constexpr size_t off_frames = 12;
constexpr size_t off_channels = 16;
constexpr size_t off_out_channels = 20;
constexpr size_t off_sample_time = 24;

// The separate limits are not enough: 65536 frames of 256 channels would need 64 MiB. With 65536
// frames, 63 channels fit in 16 MiB, but 64 exceed it by the 32 header bytes. out_channels adds
// nothing to the size, as it only announces what the reply should carry.
bool counts_in_bounds(const cmd_samples_t& s) {
  return s.frames <= cmd_samples_frames_max && s.channels <= cmd_samples_channels_max &&
         s.out_channels <= cmd_samples_channels_max &&
         cmd_samples_frame_size(s.frames, s.channels) <= cmd_frame_size_max;
}

// Copying avoids reading a byte buffer through a uint32_t pointer, which would break the aliasing
// rules.
uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// Fields are copied in host byte order with no swapping, so the layout depends on this.
static_assert(std::endian::native == std::endian::little, "frames are little-endian on the wire");
static_assert(sizeof(cmd_hdr_t) == off_frames);

const char* cmd_samples_error_str(cmd_samples_error_e error) {
  switch (error) {
    case cmd_samples_error_e::none: return "none";
    case cmd_samples_error_e::opcode: return "wrong cmd opcode";
    case cmd_samples_error_e::short_frame: return "wrong cmd size";
    case cmd_samples_error_e::frames_max: return "too many frames";
    case cmd_samples_error_e::channels_max: return "too many channels";
    case cmd_samples_error_e::size_mismatch: return "size does not match frames and channels";
    case cmd_samples_error_e::frame_size_max: return "frame too large";
    case cmd_samples_error_e::misaligned: return "misaligned frame";
  }
  return "unknown";
}

// A request with 512 frames, 2 channels and out_channels 8 gives a reply with 8 channels, thus 32
// + 4 * 512 * 8 = 16416 bytes.
cmd_samples_t cmd_samples_reply_of(const cmd_samples_t& request) {
  cmd_samples_t reply;
  reply.flags = cmd_flag_reply;
  reply.ticket_id = request.ticket_id;
  reply.frames = request.frames;
  reply.channels = request.out_channels;
  reply.out_channels = 0;
  reply.sample_time = request.sample_time;
  return reply;
}

cmd_samples_error_e cmd_samples_check(const cmd_hdr_t* cmd, cmd_samples_t* out) {
  // Comes first because the next lines read header fields through `cmd`. Channel offsets are
  // multiples of 4, so an aligned start also aligns every float pointer handed out later.
  if (reinterpret_cast<uintptr_t>(cmd) % alignof(float) != 0) return cmd_samples_error_e::misaligned;
  if (cmd->opcode != cmd_samples) return cmd_samples_error_e::opcode;
  // Must precede the reads below: the counts at offsets 12 to 23 and the time up to 31 lie inside
  // the frame only from size 32 on.
  if (cmd->size < cmd_samples_hdr_size) return cmd_samples_error_e::short_frame;
  const auto* bytes = reinterpret_cast<const uint8_t*>(cmd);
  const uint32_t frames = read_u32(bytes + off_frames);
  const uint32_t channels = read_u32(bytes + off_channels);
  const uint32_t out_channels = read_u32(bytes + off_out_channels);
  if (frames > cmd_samples_frames_max) return cmd_samples_error_e::frames_max;
  if (channels > cmd_samples_channels_max || out_channels > cmd_samples_channels_max)
    return cmd_samples_error_e::channels_max;
  // 512 frames of 2 channels must announce exactly 4128 bytes. An exact match means every
  // channel's samples lie within the frame.
  if (cmd->size != cmd_samples_frame_size(frames, channels)) return cmd_samples_error_e::size_mismatch;
  if (cmd->size > cmd_frame_size_max) return cmd_samples_error_e::frame_size_max;
  if (out) {
    out->flags = cmd->flags;
    out->ticket_id = cmd->ticket_id;
    out->frames = frames;
    out->channels = channels;
    out->out_channels = out_channels;
    std::memcpy(&out->sample_time, bytes + off_sample_time, sizeof out->sample_time);
  }
  return cmd_samples_error_e::none;
}

bool cmd_samples_parse(const cmd_hdr_t* cmd, cmd_samples_t* out) {
  const cmd_samples_error_e error = cmd_samples_check(cmd, out);
  switch (error) {
    case cmd_samples_error_e::none:
      return true;
    case cmd_samples_error_e::opcode:
      lgr_err(lgr_area_rpc, "cmd_samples_parse wrong cmd opcode: %u", unsigned{cmd->opcode});
      return false;
    case cmd_samples_error_e::short_frame:
      lgr_err(lgr_area_rpc, "cmd_samples_parse wrong cmd size: %u", cmd->size);
      return false;
    // Kept apart from the default case so that no field is read through a misaligned pointer; only
    // the address is logged.
    case cmd_samples_error_e::misaligned:
      lgr_err(lgr_area_rpc, "cmd_samples_parse %s: %p", cmd_samples_error_str(error),
              static_cast<const void*>(cmd));
      return false;
    // The remaining errors are found after the size check, so the three counts are present and can
    // be logged.
    default: {
      const auto* bytes = reinterpret_cast<const uint8_t*>(cmd);
      lgr_err(lgr_area_rpc, "cmd_samples_parse %s, size: %u frames: %u channels: %u out_channels: %u",
              cmd_samples_error_str(error), cmd->size, read_u32(bytes + off_frames),
              read_u32(bytes + off_channels), read_u32(bytes + off_out_channels));
      return false;
    }
  }
}

const float* cmd_samples_channel(const cmd_hdr_t* cmd, uint32_t c) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(cmd);
  const uint32_t frames = read_u32(bytes + off_frames);
  // The size of a frame with c channels is also the offset of channel c: with 512 frames, channel
  // 1 starts at 32 + 2048 = 2080.
  return reinterpret_cast<const float*>(bytes + cmd_samples_frame_size(frames, c));
}

float* cmd_samples_channel(cmd_hdr_t* cmd, uint32_t c) {
  return const_cast<float*>(cmd_samples_channel(static_cast<const cmd_hdr_t*>(cmd), c));
}

bool cmd_samples_write(void* frame, size_t capacity, const cmd_samples_t& s) {
  if (!counts_in_bounds(s)) return false;
  const uint64_t size = cmd_samples_frame_size(s.frames, s.channels);
  if (size > capacity) return false;
  auto* bytes = static_cast<uint8_t*>(frame);
  // The bounds check has capped the size at 16 MiB, so the narrowing cast loses nothing.
  const cmd_hdr_t hdr{static_cast<uint32_t>(size), cmd_samples, s.flags, s.ticket_id};
  std::memcpy(bytes, &hdr, sizeof hdr);
  std::memcpy(bytes + off_frames, &s.frames, 4);
  std::memcpy(bytes + off_channels, &s.channels, 4);
  std::memcpy(bytes + off_out_channels, &s.out_channels, 4);
  std::memcpy(bytes + off_sample_time, &s.sample_time, 8);
  return true;
}

std::vector<uint8_t> cmd_samples_build(const cmd_samples_t& s, const float* const* samples) {
  if (!counts_in_bounds(s)) return {};
  // The vector starts zeroed, so without `samples` the frame carries silence.
  std::vector<uint8_t> frame(cmd_samples_frame_size(s.frames, s.channels));
  // Cannot fail here, since the bounds hold and the capacity equals the size. It must run before
  // the loop, where cmd_samples_channel reads the frame count back from the header.
  cmd_samples_write(frame.data(), frame.size(), s);
  if (samples) {
    auto* hdr = reinterpret_cast<cmd_hdr_t*>(frame.data());
    // With zero frames no entry of `samples` is read, so the channel pointers may then be null.
    for (uint32_t c = 0; c < s.channels; ++c)
      if (s.frames) std::memcpy(cmd_samples_channel(hdr, c), samples[c], size_t{4} * s.frames);
  }
  return frame;
}

}  // namespace ipc
