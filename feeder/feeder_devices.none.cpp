// The device layer of a feeder that serves no devices: every list is empty, every device query
// answers its empty value and nothing starts. The Windows feeder links it until its ASIO layer
// is there.
#include "feeder/feeder_devices.h"

#include <mutex>

#include "plug-in/devices/mt_notification.h"

// No object of this type is ever created here, so each device pointer this layer returns is empty.
struct ad_cx_t {};
struct adm_cx_t {};

std::shared_ptr<adm_cx_t> adm_create() {
  // Created once, on the first call, and shared by later calls. The static keeps its own
  // reference, so the manager outlives main's reset of its pointer.
  static std::shared_ptr<adm_cx_t> adm = std::make_shared<adm_cx_t>();
  return adm;
}
// The subscriber is not stored, because the empty list never changes and there is nothing to
// announce.
void adm_subscribe(const std::shared_ptr<adm_cx_t>&, audio_device_change_it*) {}
void adm_unsubscribe(const std::shared_ptr<adm_cx_t>&, audio_device_change_it*) {}
std::vector<std::shared_ptr<ad_cx_t>> adm_enum(const std::shared_ptr<adm_cx_t>&, bool) { return {}; }
std::string ad_name(const std::shared_ptr<ad_cx_t>&) { return {}; }
int ad_num_input_channels(const std::shared_ptr<ad_cx_t>&) { return 0; }
int ad_num_output_channels(const std::shared_ptr<ad_cx_t>&) { return 0; }
double ad_sample_rate(const std::shared_ptr<ad_cx_t>&) { return 0; }
std::vector<double> ad_sample_rates(const std::shared_ptr<ad_cx_t>&) { return {}; }
bool ad_set_sample_rate(const std::shared_ptr<ad_cx_t>&, double) { return false; }
int ad_latency(const std::shared_ptr<ad_cx_t>&, bool) { return 0; }
int ad_buffer_size(const std::shared_ptr<ad_cx_t>&) { return 0; }
std::vector<int> ad_buffer_sizes(const std::shared_ptr<ad_cx_t>&, double) { return {}; }
bool ad_set_buffer_size(const std::shared_ptr<ad_cx_t>&, int) { return false; }
// The callback is not kept when the start is refused, so ad_stop_sync has nothing to wait for.
bool ad_start(const std::shared_ptr<ad_cx_t>&, audio_callback_it*) { return false; }
void ad_stop_sync(const std::shared_ptr<ad_cx_t>&, audio_callback_it*) {}

std::shared_ptr<ad_cx_t> adm_default_device(const std::shared_ptr<adm_cx_t>&, bool) { return {}; }
// Every lookup by number fails, which leaves cs_find_device with the started devices map alone.
std::shared_ptr<ad_cx_t> adm_find_device(const std::shared_ptr<adm_cx_t>&, uint32_t) { return {}; }
uint32_t ad_dev_id(const std::shared_ptr<ad_cx_t>&) { return 0; }
std::shared_ptr<adm_cx_t> ad_manager(const std::shared_ptr<ad_cx_t>&) { return {}; }
std::string ad_instance_uid(const std::shared_ptr<ad_cx_t>&) { return {}; }
bool ad_is_active(const std::shared_ptr<ad_cx_t>&) { return false; }
// True matches the contract for a stopped device, which a resync leaves alone.
bool ad_resync(const std::shared_ptr<ad_cx_t>&) { return true; }
void adm_shutdown(const std::shared_ptr<adm_cx_t>&) {}
// The host is dropped on return, so neither of its functions is ever called and no task is posted
// from this layer.
void adm_set_host(const std::shared_ptr<adm_cx_t>&, adm_host_t) {}
