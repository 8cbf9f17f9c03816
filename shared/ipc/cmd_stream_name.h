#pragma once
// The name of a device's sample stream: "com.veltrona.tarnel." + the plug-in's process id in
// decimal + "." + the device's dev_id. The plug-in listens on cmd_stream_socket_dir + name (a
// UNIX-domain socket) and sends the name as "sock_name" in cmd_ad_start; the feeder connects to it.
//
// dev_id comes from the feeder and becomes part of a file-system path, so only [A-Za-z0-9_-]{1,32}
// is accepted: no separator, no dot, no ".." can reach the path, and the path stays far below the
// socket path limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ipc {

inline constexpr const char* cmd_stream_prefix = "com.veltrona.tarnel.";
inline constexpr const char* cmd_stream_socket_dir = "/tmp/";
inline constexpr size_t cmd_dev_id_max = 32;

// True when dev_id may become part of a stream name.
bool cmd_dev_id_is_valid(std::string_view dev_id) noexcept;

// True when `name` has the form that cmd_stream_name builds; the feeder checks "sock_name" with it
// before it turns the name into a path.
bool cmd_stream_name_is_valid(std::string_view name) noexcept;

// The stream name, or the empty text (and one error line, area rpc) when dev_id is refused.
std::string cmd_stream_name(uint32_t pid, std::string_view dev_id);

}  // namespace ipc
