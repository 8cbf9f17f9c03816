#pragma once
// The WASAPI back-end of the device API, in the namespace wasapi: endpoints of the system's
// device enumerator, listed beside the feeder's devices by the composite manager. The same
// operations as the device API (plug-in/devices/audio_devices.h), with the back-end's own copies
// of the listener interface. Every system call goes through wasapi::system() (the test seam);
// failures are logged (area audio) and answered with the empty value, never thrown.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wasapi {

struct adm_cx_t;
struct ad_cx_t;

class audio_device_change_it {
 public:
  virtual ~audio_device_change_it() = default;
  virtual void audio_device_list_changed(const std::shared_ptr<adm_cx_t>& adm) {}
  virtual void audio_device_changed(const std::shared_ptr<adm_cx_t>& adm, const std::shared_ptr<ad_cx_t>& ad,
                                    uint32_t ch_flags) {}
};

// One manager per caller, over the system's active endpoints; empty when COM or the enumerator
// cannot be set up. Made on the thread whose message loop runs the manager's window.
std::shared_ptr<adm_cx_t> adm_create();
void adm_subscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* listener);
// True when the listener was subscribed; returns once no notification of it runs elsewhere.
bool adm_unsubscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* listener);
// The capture (input) or render endpoints of the manager's map, in ascending id order.
std::vector<std::shared_ptr<ad_cx_t>> adm_enum(const std::shared_ptr<adm_cx_t>& adm, bool input);
// The display name; "None" for an empty pointer, "" when the endpoint has no readable name.
std::string ad_name(const std::shared_ptr<ad_cx_t>& ad);
// The rate of the endpoint's shared-mode device format, as read when the endpoint was parsed.
double ad_sample_rate(const std::shared_ptr<ad_cx_t>& ad);
// The channel count of a capture (input) or render endpoint; 0 for the other direction and while
// the discovery has not succeeded (each query tries it again).
int ad_num_input_channels(const std::shared_ptr<ad_cx_t>& ad);
int ad_num_output_channels(const std::shared_ptr<ad_cx_t>& ad);
std::vector<double> ad_sample_rates(const std::shared_ptr<ad_cx_t>& ad);
// Changes the endpoint's device format through the audio policy object. A rate that is not finite,
// not above 0 or above 2^31-1 answers false.
bool ad_set_sample_rate(const std::shared_ptr<ad_cx_t>& ad, double rate);
int ad_latency(const std::shared_ptr<ad_cx_t>& ad);

}  // namespace wasapi
