#pragma once
// ipc::native_handle_t: what a channel reads and writes through, a descriptor on POSIX and a HANDLE
// (void*) on Windows. native_handle_invalid is -1 there, INVALID_HANDLE_VALUE here.
#include <cstdint>

namespace ipc {
#ifdef _WIN32
using native_handle_t = void*;
inline void* const native_handle_invalid = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
using native_handle_t = int;
inline constexpr int native_handle_invalid = -1;
#endif
}  // namespace ipc
