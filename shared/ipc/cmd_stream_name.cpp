#include "shared/ipc/cmd_stream_name.h"

#include "shared/lgr.h"

namespace ipc {

bool cmd_dev_id_is_valid(std::string_view dev_id) noexcept {
  if (dev_id.empty() || dev_id.size() > cmd_dev_id_max) return false;
  for (const char ch : dev_id) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                    ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

std::string cmd_stream_name(uint32_t pid, std::string_view dev_id) {
  if (!cmd_dev_id_is_valid(dev_id)) {
    // The id is the peer's text: log only a bounded, printable form of it.
    std::string shown;
    for (size_t i = 0; i < dev_id.size() && i < cmd_dev_id_max; ++i) {
      const unsigned char ch = static_cast<unsigned char>(dev_id[i]);
      shown += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : '?';
    }
    lgr_err(lgr_area_rpc, "cmd_stream_name - device id refused for a stream name, length: %zu, id: \"%s%s\"",
            dev_id.size(), shown.c_str(), dev_id.size() > cmd_dev_id_max ? "..." : "");
    return {};
  }
  std::string name = cmd_stream_prefix;
  name += std::to_string(pid);
  name += '.';
  name += dev_id;
  return name;
}

}  // namespace ipc
