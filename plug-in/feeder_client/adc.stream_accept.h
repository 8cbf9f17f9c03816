#pragma once
// The platform half of a device stream's start: a listening end that admits only the launched
// feeder, made before the start request names it, and the accept of the feeder's connection.

#include <chrono>
#include <memory>
#include <string>

#include "plug-in/feeder_client/adc.namespace.h"

namespace ipc {
struct udsrv_cx_t;
struct udcon_t;
}  // namespace ipc

ADC_NAMESPACE_BEGIN

// The listening end `name` for the feeder (pid `feeder_pid`): an owner-only socket on POSIX (the
// accept's peer check refuses other processes), a pipe whose only admitted client is the feeder's
// process on Windows. POSIX throws ipc::exception_e when it cannot listen; Windows answers empty
// (logged).
std::shared_ptr<ipc::udsrv_cx_t> adc_stream_listen(const std::string& name, int feeder_pid);

// The feeder's connection, waiting at most `wait` for it (0: only a connection that is queued
// already). A connection of another process is refused (logged). Empty when none came in time.
std::shared_ptr<ipc::udcon_t> adc_stream_accept(const std::shared_ptr<ipc::udsrv_cx_t>& server, int feeder_pid,
                                                std::chrono::milliseconds wait);

ADC_NAMESPACE_END
