// The Windows feeder client's platform half: one feeder per host process, shared by every plug-in
// instance and launched again after it was stopped, and the four rate and latency requests whose
// replies of the wrong type throw the JSON library's error to the caller.

#include <cmath>
#include <mutex>
#include <utility>

#include "plug-in/feeder_client/adc.deliver_change.h"
#include "plug-in/feeder_client/adc.namespace.h"
#include "plug-in/feeder_client/adc.pipe.h"
#include "plug-in/feeder_client/adc.subprocess.win32.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/lgr.h"

ADC_NAMESPACE_BEGIN

using ipc::json;

namespace {

// The shared manager and how many of adm_create's answers are not given back yet. Never
// destroyed: at the library's unload a manager still held (the host never destroyed an instance,
// or the process is ending) is left as it is, since its shutdown would send to the feeder and join
// its reader under the loader lock; the feeder then ends with its job or its closed pipe.
struct shared_slot_t {
  std::mutex mutex;  // guards the check, the launch and the store: two instances at once share one feeder
  std::shared_ptr<adm_cx_t> manager;
  int users = 0;
};

shared_slot_t& shared_slot() {
  static auto* slot = new shared_slot_t;
  return *slot;
}

// A manager that was not stopped keeps its feeder or brings a new one itself when its feeder
// dies (the broken channel tells it); a stopped one is replaced. An instance that got a manager
// just before the last other instance stopped it starts it again when it subscribes.
bool in_service(adm_cx_t& adm) {
  std::lock_guard lock(adm.endpoint_mutex);
  return !adm.stopped;
}

std::shared_ptr<adm_cx_t> launch_manager() {
  auto adm = std::make_shared<adm_cx_t>();
  adm->sink = std::make_shared<adm_event_sink_t>(adm);
  adm->relaunch = true;
  return adm_attach_feeder(adm) ? adm : nullptr;
}

bool finite_rate(double rate) { return std::isfinite(rate); }

}  // namespace

std::shared_ptr<adm_cx_t> adm_create() {
  shared_slot_t& slot = shared_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.manager || !in_service(*slot.manager)) slot.manager = launch_manager();
  if (slot.manager) ++slot.users;
  return slot.manager;
}

void adm_release(std::shared_ptr<adm_cx_t>&& adm) {
  if (!adm) return;
  shared_slot_t& slot = shared_slot();
  std::shared_ptr<adm_cx_t> last;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.users > 0 && --slot.users == 0) last = std::move(slot.manager);
  }
  adm.reset();
  if (!last) return;
  adm_shutdown_feeder(last.get());
  // Functions still queued may hold the manager: the retire runs them, and the last reference goes
  // there or here.
  last.reset();
  adm_deliver_change_t::instance().retire();
}

bool adm_attach_feeder(const std::shared_ptr<adm_cx_t>& adm) {
  std::shared_ptr<adm_subprocess_cx_t> sub = adm_subprocess_launch();
  if (!sub) return false;
  std::shared_ptr<ipc::cmd_json_endpoint_t> ep;
  try {
    ep = adm_event_sink_start(sub, adm->sink.get());
  } catch (const std::exception& e) {
    lgr_err(lgr_area_rpc | lgr_area_audio, "adm_create, cannot start the control channel: %s", e.what());
    return false;  // the subprocess context closes its handles; the job ends the child
  }
  std::lock_guard lock(adm->endpoint_mutex);
  adm->launched_at = std::chrono::steady_clock::now();
  if (adm->stopped) return false;  // the context, released after the lock, ends the child
  adm->feeder_pid = static_cast<int>(sub->process_id);
  adm->endpoint = std::move(ep);
  adm->subprocess = std::move(sub);
  return true;
}

// Each element must be a number; a reply that is not an array throws on its first element (305).
std::vector<double> ad_sample_rates(const std::shared_ptr<ad_cx_t>& dev) {
  if (!dev) return {};
  const json reply = adc_device_request(dev, ipc::cmd_ad_sample_rates, adc_dev_body(*dev));
  std::vector<double> rates;
  if (adc_is_empty_reply(reply)) return rates;
  for (size_t i = 0; i < reply.size(); ++i) rates.push_back(reply[i].get<double>());
  return rates;
}

// A rate that is not finite would travel as JSON null and end the shared feeder: refused here.
bool ad_set_sample_rate(const std::shared_ptr<ad_cx_t>& dev, double sample_rate) {
  if (!dev || !finite_rate(sample_rate)) return false;
  json body = adc_dev_body(*dev);
  body[ipc::cmd_key_sr] = sample_rate;
  const json reply = adc_device_request(dev, ipc::cmd_ad_set_sample_rate, body);
  if (reply.is_null()) return false;  // no manager or a broken channel
  return reply.get<bool>();
}

// Elements may be numbers or booleans (true = 1).
std::vector<int> ad_buffer_sizes(const std::shared_ptr<ad_cx_t>& dev, double sample_rate) {
  if (!dev || !finite_rate(sample_rate)) return {};
  json body = adc_dev_body(*dev);
  body[ipc::cmd_key_sr] = sample_rate;
  const json reply = adc_device_request(dev, ipc::cmd_ad_buffer_sizes, body);
  std::vector<int> sizes;
  if (adc_is_empty_reply(reply)) return sizes;
  for (size_t i = 0; i < reply.size(); ++i) {
    const json& e = reply[i];
    sizes.push_back(e.is_boolean() ? (e.get<bool>() ? 1 : 0) : e.get<int>());
  }
  return sizes;
}

int ad_latency(const std::shared_ptr<ad_cx_t>& dev, bool input) {
  if (!dev) return 0;
  json body = adc_dev_body(*dev);
  body[ipc::cmd_key_input] = input;
  const json reply = adc_device_request(dev, ipc::cmd_ad_latency, body);
  if (adc_is_empty_reply(reply)) return 0;
  if (reply.is_boolean()) return reply.get<bool>() ? 1 : 0;
  return reply.get<int>();
}

ADC_NAMESPACE_END
