#pragma once
// The device access API: C-style functions on a device manager (adm_) and on one device (ad_),
// change notifications to subscribers, audio to callback objects. The engine and the editor reach
// external devices only through it; each back-end (the feeder client in the plug-in, the device
// layer inside the feeder) implements the same functions.
//
// Conventions:
// - adm_cx_t and ad_cx_t are opaque and always held by shared pointer; their members belong to the
//   back-end. The manager hands out one ad_cx_t per device id, so devices compare by pointer. A
//   device stays valid as long as somebody holds it, even after the manager has dropped it.
// - Every function accepts an empty manager or device pointer and then returns its empty value
//   (0, 0.0, an empty text or list, false) without doing anything.
// - Requests block the calling thread until the back-end answers. A dead back-end counts as an
//   empty answer: the function returns its empty value, it does not throw. An answer of the wrong
//   type (a protocol violation) is logged and counts as an empty answer too.
// - [any thread] except the back-end's own threads (its control reader and a device's stream
//   thread), which must stay free to deliver the answers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/ipc/ch_flags.h"

struct adm_cx_t;
struct ad_cx_t;

// One time record of a device buffer, filled by back-ends that have timing (else all zero).
struct audio_time_record_t {
  uint64_t sample_position = 0;
  uint32_t rate_period_ns = 0;  // 1000000, 10000000 or 1000000000
  uint32_t rate_frames = 0;     // frames in that period at the current rate
  uint64_t system_time_ns = 0;
  uint32_t markers[2] = {0, 0};  // both 1 when the record is filled
};
static_assert(sizeof(audio_time_record_t) == 32);

// The argument of one audio_callback_it::process_block call: passed by plain pointer and valid only
// during the call.
struct audio_callback_cx_t {
  float** inputs = nullptr;   // num_inputs planar channels of `frames` samples; null without inputs
  float** outputs = nullptr;  // num_outputs channels to write, zeroed by the back-end; null without
  int num_inputs = 0;
  int num_outputs = 0;
  int frames = 0;             // samples per channel
  ad_cx_t* device = nullptr;  // the delivering device; null for blocks of the virtual device
  audio_time_record_t time[2] = {};  // filled only by back-ends that have timing; others leave zero
};

// The receiver of a device's audio.
class audio_callback_it {
 public:
  virtual ~audio_callback_it() = default;
  // [device thread] one call per device buffer, one at a time per device, with the device's
  // callback list locked: never block, allocate or make a request here. Writes at most `frames`
  // samples into each output channel.
  virtual void process_block(audio_callback_cx_t* cx) = 0;
};

// A subscriber to device changes. Notifications run on the manager's delivery context, never on
// the thread that subscribed; two of them may run at the same time on different threads.
class audio_device_change_it {
 public:
  virtual ~audio_device_change_it() = default;
  virtual void audio_device_list_changed(const std::shared_ptr<adm_cx_t>& adm) {}
  // `flags` is the change mask (ch_flags_e); undefined bits are passed on as they came.
  virtual void audio_device_changed(const std::shared_ptr<adm_cx_t>& adm, const std::shared_ptr<ad_cx_t>& ad,
                                    unsigned flags) {}
};

// The manager, or an empty pointer when the device layer cannot start.
std::shared_ptr<adm_cx_t> adm_create();

// Adds a subscriber; no duplicate check.
void adm_subscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* subscriber);

// Removes a subscriber. On return no notification of it runs any more on another thread; a
// subscriber may call it from inside its own notification. The manager's last unsubscribe shuts
// its back-end down.
void adm_unsubscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* subscriber);

// The back-end's devices in its order (the same object for the same device on every call).
std::vector<std::shared_ptr<ad_cx_t>> adm_enum(const std::shared_ptr<adm_cx_t>& adm, bool input);

std::string ad_name(const std::shared_ptr<ad_cx_t>& ad);
int ad_num_input_channels(const std::shared_ptr<ad_cx_t>& ad);
int ad_num_output_channels(const std::shared_ptr<ad_cx_t>& ad);
double ad_sample_rate(const std::shared_ptr<ad_cx_t>& ad);
std::vector<double> ad_sample_rates(const std::shared_ptr<ad_cx_t>& ad);
bool ad_set_sample_rate(const std::shared_ptr<ad_cx_t>& ad, double sample_rate);
int ad_latency(const std::shared_ptr<ad_cx_t>& ad, bool input);  // frames
int ad_buffer_size(const std::shared_ptr<ad_cx_t>& ad);           // frames
std::vector<int> ad_buffer_sizes(const std::shared_ptr<ad_cx_t>& ad, double sample_rate);
bool ad_set_buffer_size(const std::shared_ptr<ad_cx_t>& ad, int frames);

// Registers the callback and starts the device's stream when it is the first. False when the
// callback is registered already or the device does not start.
bool ad_start(const std::shared_ptr<ad_cx_t>& ad, audio_callback_it* callback);

// Unregisters the callback; the last one stops the device's stream and waits for the back-end's
// acknowledgement. On return the callback is not called any more.
void ad_stop_sync(const std::shared_ptr<ad_cx_t>& ad, audio_callback_it* callback);
