// The samples codec on arbitrary frames: a frame either fails the check or every sample it
// announces lies inside it; a reply built from an accepted request round-trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/ipc/cmd_opcode.h"
#include "shared/ipc/cmd_samples.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // A frame of exactly the size its header claims, as the endpoint delivers it. The first input
  // byte chooses whether the opcode is forced to cmd_samples, so the deep paths are reached.
  std::vector<uint8_t> frame(std::max<size_t>(size, sizeof(ipc::cmd_hdr_t)));
  if (size) std::memcpy(frame.data(), data, size);
  auto* hdr = reinterpret_cast<ipc::cmd_hdr_t*>(frame.data());
  hdr->size = static_cast<uint32_t>(frame.size());
  if (size && (data[0] & 1)) hdr->opcode = ipc::cmd_samples;

  ipc::cmd_samples_t request;
  if (ipc::cmd_samples_check(hdr, &request) != ipc::cmd_samples_error_e::none) return 0;
  if (ipc::cmd_samples_frame_size(request.frames, request.channels) != frame.size()) std::abort();

  volatile float sum = 0;
  std::vector<const float*> in(request.channels);
  for (uint32_t c = 0; c < request.channels; ++c) {
    in[c] = ipc::cmd_samples_channel(hdr, c);
    for (uint32_t i = 0; i < request.frames; ++i) sum = sum + in[c][i];
  }

  // Echo the inputs back as far as the wanted channels go, as a reply would.
  const ipc::cmd_samples_t reply = ipc::cmd_samples_reply_of(request);
  std::vector<const float*> out(reply.channels, request.channels ? in[0] : nullptr);
  std::vector<float> zeros(reply.frames);
  for (auto& p : out)
    if (!p) p = zeros.data();
  const std::vector<uint8_t> reply_frame = ipc::cmd_samples_build(reply, out.data());
  if (reply_frame.empty()) return 0;  // the wanted channels make a frame above the frame bound
  ipc::cmd_samples_t back;
  if (ipc::cmd_samples_check(reinterpret_cast<const ipc::cmd_hdr_t*>(reply_frame.data()), &back) !=
      ipc::cmd_samples_error_e::none)
    std::abort();
  if (back.sample_time != request.sample_time || back.ticket_id != request.ticket_id ||
      back.frames != request.frames || back.channels != request.out_channels || back.out_channels != 0)
    std::abort();
  return 0;
}
