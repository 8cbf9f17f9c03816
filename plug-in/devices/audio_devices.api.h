// The device access API's types and functions, included once into each namespace that
// implements it: the global namespace (audio_devices.h), and on Windows also `asio`, the feeder
// client that the composite manager wraps. No include guard and no includes of its own: the
// includer has included audio_devices.h's headers and audio_time_record_t first.

struct adm_cx_t;
struct ad_cx_t;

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
