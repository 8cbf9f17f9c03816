#include "plug-in/feeder_client/adc.stream_accept.h"

#include <cstdint>

#include "plug-in/feeder_client/adc.namespace.h"
#include "shared/ipc/unix_domain_server.win32.h"
#include "shared/lgr.h"

ADC_NAMESPACE_BEGIN

namespace {
constexpr uint32_t area_client = lgr_area_rpc | lgr_area_audio;  // 0x1000008
}

ipc::udsrv_ptr_t adc_stream_listen(const std::string& name, int feeder_pid) {
  ipc::udsrv_ptr_t server = ipc::udsrv_create(name);
  // The pipe admits the feeder's process only; without a feeder it admits nobody (no process has
  // this id).
  if (server) ipc::udsrv_expect_client(server, feeder_pid > 0 ? static_cast<uint32_t>(feeder_pid) : 0xFFFFFFFFu);
  return server;
}

// The pipe server bounds its own wait (and checks the client's process id); after an answer other
// than true the feeder may never connect, and there is nothing queued to take: no accept then.
ipc::udcon_ptr_t adc_stream_accept(const ipc::udsrv_ptr_t& server, int feeder_pid, std::chrono::milliseconds wait) {
  if (wait.count() <= 0 || feeder_pid <= 0) return {};
  auto con = ipc::udsrv_accept(server, true);
  if (!con) lgr_err(area_client, "adc.pipe ad_start: no stream connection of the feeder (pid %d)", feeder_pid);
  return con;
}

ADC_NAMESPACE_END
