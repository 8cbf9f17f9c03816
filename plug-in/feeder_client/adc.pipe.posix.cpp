// The POSIX feeder client's platform half: the manager over the spawned feeder child, and the
// four device requests whose replies of the wrong type count as empty (logged).

#include <exception>
#include <utility>

#include "plug-in/feeder_client/adc.namespace.h"
#include "plug-in/feeder_client/adc.pipe.h"
#include "plug-in/feeder_client/adc.subprocess.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/lgr.h"

ADC_NAMESPACE_BEGIN

using ipc::json;

namespace {
constexpr uint32_t area_client = lgr_area_rpc | lgr_area_audio;  // 0x1000008
}  // namespace

namespace {

// Makes `subprocess` the manager's feeder, with its control reader running.
bool attach(const std::shared_ptr<adm_cx_t>& adm, std::shared_ptr<adm_subprocess_cx_t> subprocess) {
  if (!subprocess || subprocess->plugin_fd == -1) return false;
  if (!subprocess->endpoint) {
    // The endpoint keeps the descriptor's owner and its sink alive for as long as anybody holds it.
    auto con = subprocess->plugin_con;
    auto sink = adm->sink;
    try {
      subprocess->endpoint = std::shared_ptr<ipc::cmd_json_endpoint_t>(
          new ipc::cmd_json_endpoint_t(subprocess->plugin_fd, subprocess->plugin_fd, sink.get()),
          [con, sink](ipc::cmd_json_endpoint_t* ep) { delete ep; });
      subprocess->endpoint->run_on_thread("adm_event_sink");
    } catch (const std::exception& e) {
      lgr_err(area_client, "adm_create, cannot start the control channel: %s", e.what());
      // Closing our end first lets the feeder see the end of its input and exit before the reap.
      subprocess->endpoint.reset();
      subprocess->plugin_con.reset();
      return false;
    }
  }
  std::shared_ptr<adm_subprocess_cx_t> refused;  // reaped outside the lock
  std::lock_guard lock(adm->endpoint_mutex);
  adm->launched_at = std::chrono::steady_clock::now();
  if (adm->stopped) {
    refused = std::move(subprocess);
    return false;
  }
  adm->feeder_pid = subprocess->pid;
  adm->endpoint = subprocess->endpoint;
  adm->subprocess = std::move(subprocess);
  return true;
}

std::shared_ptr<adm_cx_t> new_manager() {
  auto adm = std::make_shared<adm_cx_t>();
  adm->sink = std::make_shared<adm_event_sink_t>(adm);
  return adm;
}

}  // namespace

std::shared_ptr<adm_cx_t> adm_create_on(std::shared_ptr<adm_subprocess_cx_t> subprocess) {
  if (!subprocess || subprocess->plugin_fd == -1) return {};
  auto adm = new_manager();
  return attach(adm, std::move(subprocess)) ? adm : nullptr;
}

bool adm_attach_feeder(const std::shared_ptr<adm_cx_t>& adm) { return attach(adm, adm_subprocess_launch()); }

std::shared_ptr<adm_cx_t> adm_create() {
  auto adm = new_manager();
  adm->relaunch = true;
  return adm_attach_feeder(adm) ? adm : nullptr;
}

std::vector<double> ad_sample_rates(const std::shared_ptr<ad_cx_t>& dev) {
  if (!dev) return {};
  const json reply = adc_device_request(dev, ipc::cmd_ad_sample_rates, adc_dev_body(*dev));
  return adc_convert<std::vector<double>>("ad_sample_rates", reply, {}, [](const json& r) {
    if (!r.is_array()) throw json::type_error::create(302, "not an array", &r);
    std::vector<double> rates;
    for (const auto& e : r) rates.push_back(adc_number_of(e));
    return rates;
  });
}

bool ad_set_sample_rate(const std::shared_ptr<ad_cx_t>& dev, double sample_rate) {
  if (!dev) return false;
  json body = adc_dev_body(*dev);
  body[ipc::cmd_key_sr] = sample_rate;
  const json reply = adc_device_request(dev, ipc::cmd_ad_set_sample_rate, body);
  return adc_convert<bool>("ad_set_sample_rate", reply, false, [](const json& r) { return r.get<bool>(); });
}

int ad_latency(const std::shared_ptr<ad_cx_t>& dev, bool input) {
  if (!dev) return 0;
  json body = adc_dev_body(*dev);
  body[ipc::cmd_key_input] = input;
  const json reply = adc_device_request(dev, ipc::cmd_ad_latency, body);
  return adc_convert<int>("ad_latency", reply, 0, [](const json& r) { return r.get<int>(); });
}


std::vector<int> ad_buffer_sizes(const std::shared_ptr<ad_cx_t>& dev, double sample_rate) {
  if (!dev) return {};
  json body = adc_dev_body(*dev);
  body[ipc::cmd_key_sr] = sample_rate;
  const json reply = adc_device_request(dev, ipc::cmd_ad_buffer_sizes, body);
  return adc_convert<std::vector<int>>("ad_buffer_sizes", reply, {}, [](const json& r) {
    if (!r.is_array()) throw json::type_error::create(302, "not an array", &r);
    std::vector<int> sizes;
    for (const auto& e : r) sizes.push_back(e.get<int>());
    return sizes;
  });
}

ADC_NAMESPACE_END
