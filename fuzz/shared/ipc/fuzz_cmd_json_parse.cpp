// cmd_json_parse on arbitrary bodies: either one value that serialises back to a text that parses
// to the same text, or cmd_json_exception_e; nothing else may escape and nothing may be read
// outside the frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/ipc/cmd_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // The endpoint hands over exactly `size` bytes: a frame buffer of that length, no more.
  std::vector<uint8_t> frame(sizeof(ipc::cmd_hdr_t) + size);
  const ipc::cmd_hdr_t hdr{static_cast<uint32_t>(frame.size()), ipc::cmd_ad_name, ipc::cmd_flag_json, 1};
  std::memcpy(frame.data(), &hdr, sizeof hdr);
  if (size) std::memcpy(frame.data() + sizeof hdr, data, size);
  try {
    const ipc::json value = ipc::cmd_json_parse(reinterpret_cast<const ipc::cmd_hdr_t*>(frame.data()));
    const ipc::cmd_json_frame_t again = ipc::cmd_json_build(ipc::cmd_ad_name, ipc::cmd_flag_reply, 2, value);
    const std::string text = ipc::cmd_json_text(value);
    if (ipc::cmd_json_text(ipc::cmd_json_parse(again.hdr)) != text) std::abort();
  } catch (const ipc::cmd_json_exception_e&) {
  }
  return 0;
}
