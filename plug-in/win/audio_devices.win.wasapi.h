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

#include "plug-in/devices/audio_devices.h"

namespace wasapi {

struct adm_cx_t;
struct ad_cx_t;

// The argument of one audio_callback_it::process_block call, valid only during the call.
struct audio_callback_cx_t {
  float** inputs = nullptr;   // num_inputs planar channels of `frames` samples; null without inputs
  float** outputs = nullptr;  // num_outputs channels to write, zeroed by the back-end; null without
  int num_inputs = 0;
  int num_outputs = 0;
  int frames = 0;  // samples per channel; 0 when the endpoint's buffer is full
  std::shared_ptr<ad_cx_t> device;  // the delivering endpoint
  ::audio_time_record_t time[2] = {};  // the back-end has no timing: left zero
};

class audio_callback_it {
 public:
  virtual ~audio_callback_it() = default;
  // [stream thread] one call per packet of the endpoint, with no lock of the back-end held: never
  // block, allocate or make a request here.
  virtual void process_block(audio_callback_cx_t* cx) = 0;
};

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

// A shared-mode, event-driven stream of its own for `callback`, with its stream thread and its
// engine-period watcher; false when the callback has one already or the stream cannot be made.
// Never from one of the endpoint's stream threads.
bool ad_start(const std::shared_ptr<ad_cx_t>& ad, audio_callback_it* callback);
// Removes the callback's stream and returns once its threads have ended (its current block done).
// Never from that stream's own thread. A callback without a stream is ignored.
void ad_stop_sync(const std::shared_ptr<ad_cx_t>& ad, audio_callback_it* callback);

// The period of the started streams (the engine's current one when they differ), else the
// requested size, else the engine's current period; 0 when nothing can be learnt.
int ad_buffer_size(const std::shared_ptr<ad_cx_t>& ad);
// The periods the engine offers at `rate` (0: the endpoint's rate), ascending.
std::vector<int> ad_buffer_sizes(const std::shared_ptr<ad_cx_t>& ad, double rate);
// Requests `frames` as the period of the endpoint's streams (kept even when it fails), restarting
// those that run at another period or, without started streams, trying it on a client of its own.
// Never from one of the endpoint's stream threads.
bool ad_set_buffer_size(const std::shared_ptr<ad_cx_t>& ad, uint32_t frames);

}  // namespace wasapi
