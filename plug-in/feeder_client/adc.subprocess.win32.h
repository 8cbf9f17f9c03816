#pragma once
// The feeder child of the Windows feeder client: the executable under Program Files, two one-way
// pipes that are the child's standard input and output (both ends overlapped), and a job that ends
// the child with its last handle. The plug-in's two ends are not inheritable; the child inherits
// exactly its standard input (read only) and output (write only); its standard error is
// INVALID_HANDLE_VALUE.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "plug-in/feeder_client/adc.namespace.h"

namespace ipc {
class cmd_json_endpoint_t;
class cmd_endpoint_sink_it;
}

ADC_NAMESPACE_BEGIN

struct adm_subprocess_cx_t {
  std::wstring executable_path;
  HANDLE job = INVALID_HANDLE_VALUE;
  HANDLE process = INVALID_HANDLE_VALUE;
  uint32_t process_id = 0xFFFFFFFF;
  HANDLE control_write = INVALID_HANDLE_VALUE;  // the plug-in's end of the child's standard input
  HANDLE control_read = INVALID_HANDLE_VALUE;   // the plug-in's end of the child's standard output
  std::shared_ptr<ipc::cmd_json_endpoint_t> control_endpoint;

  adm_subprocess_cx_t() = default;
  adm_subprocess_cx_t(const adm_subprocess_cx_t&) = delete;
  adm_subprocess_cx_t& operator=(const adm_subprocess_cx_t&) = delete;
  // Releases the endpoint, closes the two ends, the process and the job (which ends a child that
  // still runs). Does not wait for the child.
  ~adm_subprocess_cx_t();
};

// Program Files + "\Veltrona\Tarnel\tarnel-feeder.exe" (or the test path); a missing file is logged
// at death level and written to the debugger output. The path is returned either way.
std::wstring find_tarnel_feeder();

// An anonymous pipe emulated by a one-instance named pipe whose two ends allow overlapped I/O:
// read end = the client (read only), write end = the server (write only). False on failure
// (logged), with nothing left open.
bool create_pipe_overlapped(HANDLE* read_end, HANDLE* write_end, SECURITY_ATTRIBUTES* sa, uint32_t size);

// Starts the feeder suspended, puts it into a kill-on-close job, then lets it run. Empty on
// failure (logged); every path closes every handle it made that the context does not keep.
std::shared_ptr<adm_subprocess_cx_t> adm_subprocess_launch();

// The control endpoint over the context's two ends, made on the first call with the given sink and
// its reader thread "adm_event_sink" started; later calls return the same endpoint.
std::shared_ptr<ipc::cmd_json_endpoint_t> adm_event_sink_start(const std::shared_ptr<adm_subprocess_cx_t>& cx,
                                                               ipc::cmd_endpoint_sink_it* sink);

// Test seams: the executable to start instead of the product path (empty: back to it), and the
// name of the pipe with the given sequence number.
void adm_subprocess_set_feeder_path_for_tests(const std::wstring& path);
std::wstring adm_anonymous_pipe_name(uint32_t sequence);

ADC_NAMESPACE_END
