#include "plug-in/feeder_client/adc.stream_accept.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "plug-in/feeder_client/adc.namespace.h"
#include "shared/ipc/unix_domain_server.h"
#include "shared/lgr.h"

ADC_NAMESPACE_BEGIN

namespace {
constexpr uint32_t area_client = lgr_area_rpc | lgr_area_audio;  // 0x1000008

int peer_pid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<int>(cred.pid);
}
}  // namespace

ipc::udsrv_ptr_t adc_stream_listen(const std::string& name, int) {
  ipc::udsrv_ptr_t server = ipc::udsrv_create(name);
  // Only this user may connect; the peer check of the accept also refuses a connection made before.
  if (ipc::udsrv_chmod(server, 0600) != 0)
    lgr_err(area_client, "adc.pipe ad_start: cannot make %s owner-only, errno: %d", server->path.c_str(), errno);
  return server;
}

// The first queued connection that comes from this manager's feeder; others are refused.
ipc::udcon_ptr_t adc_stream_accept(const ipc::udsrv_ptr_t& server, int feeder_pid, std::chrono::milliseconds wait) {
  const int listen_fd = ipc::udsrv_bound_socket(server);
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{listen_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    auto con = ipc::udsrv_accept(server, true);
    if (!con) return {};
    const int pid = peer_pid(ipc::udcon_fd(con));
    if (feeder_pid > 0 && pid == feeder_pid) return con;
    lgr_err(area_client, "adc.pipe ad_start: refused a stream connection of pid %d, the feeder is pid %d", pid, feeder_pid);
    deadline = std::chrono::steady_clock::now();  // only what is queued already
  }
}

ADC_NAMESPACE_END
