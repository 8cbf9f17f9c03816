#pragma once
// JSON keys of the feeder protocol's bodies. A device object carries "dev_id" always, "name" in
// lists, and "sr", "ic", "oc" when the sender knows them; receivers ignore keys they do not know.

namespace ipc {

inline constexpr const char* cmd_key_dev_id = "dev_id";        // string, opaque to the client
inline constexpr const char* cmd_key_input = "input";          // boolean, true = input direction
inline constexpr const char* cmd_key_name = "name";            // string
inline constexpr const char* cmd_key_sr = "sr";                // number, sample rate in Hz
inline constexpr const char* cmd_key_ic = "ic";                // integer, input channel count
inline constexpr const char* cmd_key_oc = "oc";                // integer, output channel count
inline constexpr const char* cmd_key_bs = "bs";                // integer, buffer size in frames
inline constexpr const char* cmd_key_sock_name = "sock_name";  // string, see cmd_stream_name
inline constexpr const char* cmd_key_ch_flags = "ch_flags";    // u32 mask of ch_flags_e

}  // namespace ipc
