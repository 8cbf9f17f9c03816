/*
 * Builds and checks stream names around one shared rule for the device id: the builder applies it
 * before joining the parts, and the checker applies it to what follows the first dot of a received
 * name.
 */
#include "shared/ipc/cmd_stream_name.h"

#include "shared/lgr.h"

namespace ipc {

bool cmd_dev_id_is_valid(std::string_view dev_id) noexcept {
  if (dev_id.empty() || dev_id.size() > cmd_dev_id_max) return false;
  for (const char ch : dev_id) {
    // Explicit ASCII ranges keep the answer independent of the locale, and bytes above 0x7F fail
    // whether char is signed or not.
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                    ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

bool cmd_stream_name_is_valid(std::string_view name) noexcept {
  const std::string_view prefix = cmd_stream_prefix;
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  const size_t dot = name.find('.');
  // Ten digits at most keep the sum below 10^10, far inside 64 bits, so the range test can wait
  // until the end: 4294967295 passes, 4294967296 does not.
  if (dot == std::string_view::npos || dot == 0 || dot > 10) return false;  // u32 pid: 1..10 digits
  uint64_t pid = 0;
  for (const char ch : name.substr(0, dot)) {
    if (ch < '0' || ch > '9') return false;
    pid = pid * 10 + static_cast<unsigned>(ch - '0');
  }
  return pid <= UINT32_MAX && cmd_dev_id_is_valid(name.substr(dot + 1));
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
