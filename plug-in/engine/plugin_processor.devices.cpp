// The processor's external devices: choosing and starting them, configuring their FIFOs, the
// device-side and host-side transfers, the reactions to device changes, the latency report.

#include <algorithm>
#include <cmath>

#include "plug-in/engine/plugin_processor.h"
#include "plug-in/engine/shared_data.h"
#include "shared/lgr.h"

namespace {

// Binds the processor's two external paths, input and output, each to a listed device or to the
// virtual device, and moves audio between them and the host. A selection enters through
// set_ext_device, set_audio_device finds the device by name, one of the prepare_to_play functions
// sizes the path's FIFO, and only then is the device started. From there device blocks reach
// m_loop through the two sinks, and host blocks reach it through ext_input_step and
// ext_output_step, converted when the rates differ. Changes to a path's device are made under
// m_config_mutex, while the sinks read just the atomics raw and kind. After a change of device,
// rate or FIFO size the side latencies are worked out again before report_latency passes the sum
// to the host.
char const* virtual_name(bool input) { return input ? virtual_input_device : virtual_output_device; }

}  // namespace

bool plugin_processor_t::vdev_ready() const { return m_vdev_client && m_vdev_client->is_ready(); }

// Gives 0.0 without a client but does not ask whether the client is ready;
// get_ext_device_sample_rate and set_audio_device test vdev_ready() before they use the value.
double plugin_processor_t::vdev_rate(bool input) const {
  if (!m_vdev_client) return 0.0;
#ifdef _WIN32
  // The kernel driver keeps a rate per direction; the Linux driver has one for both.
  if (!input) return m_vdev_client->output_sample_rate();
#endif
  (void)input;
  return m_vdev_client->sample_rate();
}

int plugin_processor_t::vdev_fifo_buffer() const {
  // A reader's lateness is a matter of time, not of the device's buffer: below 512 frames the
  // FIFOs keep the room of 512.
  int n = 512;
#ifndef _WIN32
  // Larger device buffers raise the result and smaller ones do not: a write-ahead of 1024 gives
  // 1024, one of 256 still gives 512.
  if (m_vdev_client) n = std::max(n, int(m_vdev_client->write_ahead()));
#endif
  return n;
}

// Turns the weak pointer into an owning one, so the device stays alive as long as the caller keeps
// the result. Null means an empty slot or a device already released elsewhere, and both have to be
// expected.
std::shared_ptr<ad_cx_t> plugin_processor_t::ext_device_t::get() const {
  std::lock_guard guard(lock);
  return weak.lock();
}

// Binds the path without owning the device. Counts and rate are cleared for null but not filled
// for a real device, so refresh() has to follow; kind is left to the caller.
void plugin_processor_t::ext_device_t::set(std::shared_ptr<ad_cx_t> const& device) {
  {
    std::lock_guard guard(lock);
    weak = device;
  }
  // The sinks load this pointer without the lock and only compare it with the device that calls
  // them. It is never dereferenced here, so it may outlive the object it names.
  raw.store(device.get(), std::memory_order_release);
  if (!device) {
    inputs.store(0);
    outputs.store(0);
    rate.store(0.0);
  }
}

// Unlike set(nullptr), this leaves the slot and its kind as they are: the path still belongs to a
// feeder but answers with 0 channels and rate 0.0.
void plugin_processor_t::ext_device_t::gone() {
  inputs.store(0);
  outputs.store(0);
  rate.store(0.0);
}

// Copies the device's figures into atomics, so the channel and rate getters need neither the lock
// nor the device. A single get() serves all three, which keeps them from describing two different
// devices.
void plugin_processor_t::ext_device_t::refresh() {
  const std::shared_ptr<ad_cx_t> d = get();
  inputs.store(d ? ad_num_input_channels(d) : 0);
  outputs.store(d ? ad_num_output_channels(d) : 0);
  rate.store(d ? ad_sample_rate(d) : 0.0);
}

// Every source other than the external input yields the output's parameters, so a caller that may
// receive another source has to filter it first.
device_parameters_t& plugin_processor_t::params(source_e source) {
  return source == source_ext_input ? m_input_params : m_output_params;
}

void plugin_processor_t::create_device_manager() {
  // set_audio_device locks this mutex again on the same thread, so it has to be a recursive one.
  std::lock_guard config(m_config_mutex);
  m_adm = adm_create();
  if (!m_adm) return;
  // Subscribing before the devices are opened leaves no gap in which a change could be missed: a
  // handler on another thread waits at m_config_mutex and then finds the paths already set up.
  adm_subscribe(m_adm, this);
  set_audio_device(m_input_params.dev_name, true);
  set_audio_device(m_output_params.dev_name, false);
}

void plugin_processor_t::release_devices() {
  // The subscription ends first and outside the door: it waits for a change event in progress,
  // which may itself wait at the door.
  if (m_adm) adm_unsubscribe(m_adm, this);
  std::lock_guard config(m_config_mutex);
  for (bool input : {true, false}) {
    audio_callback_it* sink = input ? static_cast<audio_callback_it*>(&m_input_sink) : &m_output_sink;
    if (auto d = device(input).get()) ad_stop_sync(d, sink);
    device(input).set(nullptr);
  }
  if (m_vdev_client) {
    m_vdev_client->set_audio_callbacks(nullptr, nullptr);
    m_vdev_client.reset();
  }
  // The manager is let go last, once its subscription has ended and both paths have stopped their
  // devices.
  m_adm.reset();
}

// With whole_device the answer is what the device offers, otherwise what the path uses: the
// smaller of selection and device, held between 0 and max_path_channels. A selection of 2 channels
// on a device with 1 gives 1.
int plugin_processor_t::get_ext_device_channels_num(source_e source, bool whole_device) const {
  device_parameters_t const& p = params(source);
  const bool input = source == source_ext_input;
  ext_device_t const& d = input ? m_input_device : m_output_device;
  int count = 0;
  switch (d.kind.load(std::memory_order_acquire)) {
    case device_kind_e::none: return 0;
    case device_kind_e::virtual_device: count = vdev_ready() ? 2 : 0; break;
    case device_kind_e::feeder: count = input ? d.inputs.load() : d.outputs.load(); break;
  }
  if (whole_device) return count;
  return std::clamp(std::min(p.selected_channels(), count), 0, max_path_channels);
}

// A rate of 0.0 means that the path has no usable device at the moment. Callers that compare or
// convert rates truncate the result to whole hertz first.
double plugin_processor_t::get_ext_device_sample_rate(source_e source) const {
  ext_device_t const& d = source == source_ext_input ? m_input_device : m_output_device;
  switch (d.kind.load(std::memory_order_acquire)) {
    case device_kind_e::none: return 0.0;
    case device_kind_e::virtual_device: return vdev_ready() ? vdev_rate(source == source_ext_input) : 0.0;
    case device_kind_e::feeder: return d.rate.load();
  }
  return 0.0;
}

int plugin_processor_t::reported_latency() const {
  const int part = ::reported_latency(user_latency_used.load(), user_latency.load(), m_input_side_latency.load(),
                                      m_output_side_latency.load(), input_delay.load(), output_delay.load());
  // A latency set by the user is passed on as it is; the conversion to host frames below applies
  // to the measured one.
  if (user_latency_used.load()) return part;
  // A resampled side holds its FIFO's pre-fill and its device's latency in device frames, and adds
  // its resampler's delay: both in host frames, so that the report is the returned signal's delay.
  resampled_sides_t sides;
  {
    // Both sides are copied under one lock, so the sum never mixes an input side from one update
    // with an output side from another.
    std::lock_guard lock(m_resampled_sides_mutex);
    sides = m_resampled_sides;
  }
  if (!sides.input.active && !sides.output.active) return part;
  auto side = [](int frames, resampled_side_t const& s) {
    return s.active ? static_cast<double>(frames) * s.host_per_device + s.delay : static_cast<double>(frames);
  };
  // For a host at 96000 and an input device at 48000, 1024 device frames with a resampler delay of
  // 30 count as 1024 * 2 + 30 = 2078 host frames; an output side of 512 without conversion brings
  // the total to 2590.
  const double total = side(m_input_side_latency.load(), sides.input) + side(m_output_side_latency.load(), sides.output);
  // Rounding once, on the sum, avoids adding two errors: 100.4 + 200.4 gives 301, while rounding
  // each side first would give 300.
  return static_cast<int>(std::lround(total)) - input_delay.load() - output_delay.load();
}

void plugin_processor_t::update_resampled_sides() {
  const double host_rate = getSampleRate();
  const int block = getBlockSize();
  std::lock_guard lock(m_resampled_sides_mutex);
  resampled_sides_t sides;
  for (bool input : {true, false}) {
    // Truncated exactly as in the block steps and prepare_resamplers_ahead, so that the reported
    // delay is the one of the converter really in use: 44100.7 counts as 44100 in all of them.
    const double device_rate = std::trunc(get_ext_device_sample_rate(input ? source_ext_input : source_ext_output));
    resampled_side_t& s = input ? sides.input : sides.output;
    resampled_key_t& key = input ? m_resampled_key_in : m_resampled_key_out;
    // path_delay is asked again only when a rate or the block size has changed; otherwise the
    // delay kept in the key is reused, which makes frequent latency reports cheap.
    if (key.device_rate != device_rate || key.host_rate != host_rate || key.block != block) {
      key = {device_rate, host_rate, block,
             resampler_t::path_delay(input ? resampler_dir_e::device_to_host : resampler_dir_e::host_to_device,
                                     device_rate, host_rate, block)};
    }
    // A delay of exactly 0.0 stands for a side without conversion. Its ratio is then 1, and the
    // division by the device rate is not carried out.
    s.active = key.delay != 0.0;
    s.host_per_device = s.active ? host_rate / device_rate : 1.0;
    s.delay = key.delay;
  }
  m_resampled_sides = sides;
}

// The order matters: reported_latency() only reads the stored resampled sides, so without the
// update it would convert with the previous rates.
void plugin_processor_t::report_latency() {
  update_resampled_sides();
  setLatencySamples(reported_latency());
}

void plugin_processor_t::set_user_latency(int value) {
  user_latency = value;
  report_latency();
}

void plugin_processor_t::set_path_delay(source_e source, int value) {
  if (source != source_ext_input && source != source_ext_output) return;
  const bool input = source == source_ext_input;
  std::atomic<int>& delay = input ? input_delay : output_delay;
  // An unchanged value ends here, before any lock is taken and before the host is given another
  // latency.
  if (delay.load() == value) return;
  // Stored ahead of the report at the end, because reported_latency() reads this atomic again and
  // subtracts it.
  delay = value;
  {
    std::lock_guard config(m_config_mutex);
    device_parameters_t& p = params(source);
    m_loop.set_delay(input, value);
    (input ? m_input_side_latency : m_output_side_latency) = get_cur_audio_device_latency(input) + p.buffer.prefill();
  }
  report_latency();
}

// Gives the device's own share of a side's latency, in device frames; callers add the FIFO's
// pre-fill to it. A path without a device adds 0, and so does a virtual input.
int plugin_processor_t::get_cur_audio_device_latency(bool input) {
#ifndef _WIN32
  // The client writes one device buffer ahead of what the device consumed: the applications that
  // record from the device count its own latency and safety offset themselves.
  if (!input && device(input).kind.load() == device_kind_e::virtual_device)
    return m_vdev_client ? int(m_vdev_client->write_ahead()) : 0;
#endif
  if (device(input).kind.load() != device_kind_e::feeder) return 0;
  return ad_latency(device(input).get(), input);
}

// Adapts each path on the virtual device to that device's current buffer. Paths on other devices
// are skipped, since audio_device_changed looks after them.
void plugin_processor_t::virtual_buffer_changed() {
  const int bs = vdev_fifo_buffer();
  bool resized = false;
  {
    std::lock_guard config(m_config_mutex);
    for (bool input : {true, false}) {
      if (device(input).kind.load() != device_kind_e::virtual_device) continue;
      device_parameters_t& p = input ? m_input_params : m_output_params;
      {
        // The device side moves a whole device buffer per request: a FIFO sized for another
        // buffer has no room left for a late request and drops, or runs short, a buffer at once.
        std::unique_lock lock(p.buffer.m_lock);
        device_buffer2_side_t& side = input ? p.buffer.m_source_param : p.buffer.m_sink_param;
        // The same factors as in the prepare_to_play functions, twice the buffer for the input and
        // once for the output. They have to agree: with 512 frames the input was prepared at 1024,
        // and any other factor here would take that for a change and restart the FIFO.
        const int size = input ? 2 * bs : bs;
        // A side with no channels has not been prepared yet and gets its size when it is. An equal
        // size is left alone, so a FIFO that is running is not restarted for nothing.
        if (side.channels != 0 && side.buffer_size != size) {
          side.buffer_size = size;
          update_fifo_sizes(p, input);
          p.primed = false;
          resized = true;
        }
      }
      (input ? m_input_side_latency : m_output_side_latency) = get_cur_audio_device_latency(input) + p.buffer.prefill();
    }
  }
  // Both FIFOs restart between the same two requests, so that the loop holds its report.
  if (resized) m_loop.request_reprime();
  // Needed even if no FIFO was resized: a write-ahead going from 128 to 256 keeps the FIFO at 512
  // but still alters the latency of a virtual output.
  report_latency();
}

void plugin_processor_t::refresh_gui_later() {
  // The callback holds a weak token instead of this. Once the token's owner has released it,
  // lock() fails and the delayed call does nothing.
  std::weak_ptr<plugin_processor_t*> token = m_alive_token;
  juce::Timer::callAfterDelay(100, [token] {
    if (auto alive = token.lock()) (*alive)->notify([](processor_events_t& e) { e.update_device_gui(); });
  });
}

// Takes the device name, the channel type and the channels, in that order, and applies them to one
// path. An empty list or a source that is not external is ignored.
void plugin_processor_t::set_ext_device(source_e source, std::vector<std::string> items) {
  if (items.empty() || (source != source_ext_input && source != source_ext_output)) return;
  const bool input = source == source_ext_input;
  const std::string name = items[0];
  device_parameters_t& p = params(source);
  std::lock_guard config(m_config_mutex);
  {
    // Entered with m_config_mutex already held, as in reopen_device and audio_device_changed. Keep
    // this order of the two locks, or two threads could end up waiting for each other.
    device_change_scope_t suspended(m_device_change_count, m_mutex);
    const std::string was_type = p.dev_ch_type;
    const std::string was_channels = p.dev_channels;
    const int was_first = p.first_channel;
    const int was_last = p.last_channel;
    // Written before the device is opened, because the prepare_to_play functions read the name and
    // the selection from p. The previous selection was saved above for the case that the new one
    // does not fit.
    set_device_parameters(p, items, "");
    // The virtual device holds no ad_cx_t in the slot, so its 2 channels are counted here and
    // combined with the open device's count below.
    const int virtual_channels = name == virtual_name(input) && vdev_ready() ? 2 : 0;
    if (get_cur_audio_device_name(input) != name) {
      const bool ok = set_audio_device(name, input);
      const int n = get_cur_audio_device_num_channels(input);
      // Channels are counted from 0, so last_channel has to stay below the count: a selection
      // ending at index 3 on a device with 2 channels falls back to the first channel alone. A
      // failed opening falls back too but keeps the name, by which audio_device_list_changed can
      // find the device later.
      if (!ok || p.last_channel >= std::max(virtual_channels, n)) {
        set_device_parameters(p, {name, "Mono", input ? "Input 1" : "Output 1"}, "");
      }
    } else if (const int n = std::max(virtual_channels, get_cur_audio_device_num_channels(input));
               n > 0 && p.last_channel >= n) {
      // The open device stays: a selection beyond its channels would have the road copy channels
      // it does not have, so the path keeps the selection it had.
      lgr_err(lgr_area_audio, "set_ext_device: channel selection \"%s\" is outside the %d channels of \"%s\", kept \"%s\"",
              p.dev_channels.c_str(), n, name.c_str(), was_channels.c_str());
      p.dev_ch_type = was_type;
      p.dev_channels = was_channels;
      p.first_channel = was_first;
      p.last_channel = was_last;
    }
    if (!input) m_loop.output_first_channel = std::max(p.first_channel, 0);
    // Comes after set_audio_device, since it judges by the pointers, kinds and started flags which
    // that call has just set.
    update_loop_shared();
    // The prepare_to_play functions renew this value only when they rebuild the FIFO, so it is
    // worked out here for the remaining cases, such as a path that has just lost its device.
    const int side = get_cur_audio_device_latency(input) + p.buffer.prefill();
    (input ? m_input_side_latency : m_output_side_latency) = side;
    mtr::set_num_channels(input ? *m_meter_ext_in : *m_meter_ext_out, get_ext_device_channels_num(source, false));
    prepare_resamplers_ahead();
  }
  refresh_gui_later();
  report_latency();
}

// Returns true if the named device is already open, has been started, or is the virtual one, even
// while that one is not ready. It returns false if the name is not listed, the device has no
// channels in this direction, or its start failed; after a failed start the path stays bound to
// the device.
bool plugin_processor_t::set_audio_device(std::string const& name, bool input) {
  std::lock_guard config(m_config_mutex);
  const auto devices = adm_enum(m_adm, input);
  ext_device_t& path = device(input);
  device_parameters_t& p = input ? m_input_params : m_output_params;
  audio_callback_it* sink = input ? static_cast<audio_callback_it*>(&m_input_sink) : &m_output_sink;
  if (auto current = path.get()) {
    // The same name means nothing to do, and the stream goes on undisturbed. A caller that wants
    // the device opened afresh has to empty the slot first, as reopen_device does.
    if (ad_name(current) == name) return true;
    ad_stop_sync(current, sink);
    p.started = false;
    path.set(nullptr);
  }
  // Must run before the new device is prepared: the count belongs to the previous device, whose
  // name is still in fifo_dev_name.
  if (input) report_ext_in_non_finite();
  // If no device matches below, the path stays at none and reports 0 channels and rate 0.0.
  path.kind = device_kind_e::none;
  if (name == virtual_name(input)) {
    path.kind = device_kind_e::virtual_device;
    if (vdev_ready()) {
      if (input) {
        prepare_to_play_input_device(vdev_fifo_buffer(), vdev_rate(true));
      } else {
        prepare_to_play_output_device(vdev_fifo_buffer(), vdev_rate(false));
      }
    }
    return true;
  }
  for (auto const& d : devices) {
    if (!d || ad_name(d) != name) continue;
    path.set(d);
    path.refresh();
    // Published after the counts and the rate, so a reader that sees feeder through its acquire
    // load also sees the values stored by refresh(). It also has to precede the prepare call,
    // which gets its channel count through kind.
    path.kind = device_kind_e::feeder;
    if (input) {
      prepare_to_play_input_device(ad_buffer_size(d), ad_sample_rate(d));
    } else {
      prepare_to_play_output_device(ad_buffer_size(d), ad_sample_rate(d));
    }
    // The count was set by the prepare call just above; a device without channels in this
    // direction is not started.
    if (p.dev_num_channels <= 0) return false;
    // Starting comes last because blocks may arrive at once, and they need a FIFO that already has
    // its size.
    p.started = ad_start(d, sink);
    return p.started;
  }
  return false;
}

void plugin_processor_t::report_ext_in_non_finite() {
  if (const uint64_t n = m_ext_in_non_finite.take(); n > 0)
    lgr_err(lgr_area_audio, "plugin_processor_t, external input %s: %llu non-finite samples replaced by 0",
            m_input_params.fifo_dev_name.c_str(), static_cast<unsigned long long>(n));
}

void plugin_processor_t::prepare_to_play_input_device(int samples_per_block, double sample_rate) {
  // Cleared while the path is being set up and set again at the end, provided at least one channel
  // can be used.
  m_loop.prepared = false;
  lgr_msg(lgr_area_audio,
          "\n%d %p            \nplugin_processor_t::prepare_to_play_input_device:            \n\tsample_rate = %f   "
          "         \n\tsamples_per_block = %d\n",
          static_cast<int>(m_instance), static_cast<void*>(this), sample_rate, samples_per_block);
  device_parameters_t& p = m_input_params;
  const int c = get_ext_device_channels_num(source_ext_input, true);
  // A block or channel count of 0 cannot size a FIFO, so the layout and the device name it was
  // made for are kept until real figures come.
  if (samples_per_block != 0 && c != 0 && (p.dev_name != p.fifo_dev_name || c != p.dev_num_channels)) {
    p.fifo_dev_name = p.dev_name;
    p.buffer.set_latency(input_delay);
    {
      std::unique_lock lock(p.buffer.m_lock);
      // The device side of the input gets twice the device's block, so 256 frames give 512.
      // virtual_buffer_changed and audio_device_changed use the same factor.
      p.buffer.m_source_param = {c, 2 * samples_per_block};
      update_fifo_sizes(p, true);
    }
    m_input_side_latency = get_cur_audio_device_latency(true) + p.buffer.prefill();
    report_latency();
  }
  // Updated only after the test above, which needs the former count to notice a change.
  p.dev_num_channels = c;
  const int m = std::min({p.selected_channels(), c, max_path_channels});
  mtr::set_num_channels(*m_meter_ext_in, std::max(m, 0));
  mtr::set_sample_rate(*m_meter_ext_in, sample_rate);
  mtr::reset_meters(*m_meter_ext_in);
  m_loop.prepared = m > 0;
}

void plugin_processor_t::prepare_to_play_output_device(int samples_per_block, double sample_rate) {
  m_loop.prepared = false;
  lgr_msg(lgr_area_audio,
          "\n%d %p            \nplugin_processor_t::prepare_to_play_output_device:            \n\tsample_rate = %f  "
          "          \n\tsamples_per_block = %d\n",
          static_cast<int>(m_instance), static_cast<void*>(this), sample_rate, samples_per_block);
  device_parameters_t& p = m_output_params;
  // Capped before the FIFO is laid out, so the output FIFO is never wider than max_path_channels.
  // The input FIFO keeps all the device's channels, and only the used count m is capped there.
  const int c = std::min(get_ext_device_channels_num(source_ext_output, true), max_path_channels);
  if (samples_per_block != 0 && c != 0 && (p.dev_name != p.fifo_dev_name || c != p.dev_num_channels)) {
    p.fifo_dev_name = p.dev_name;
    p.buffer.set_latency(output_delay);
    {
      std::unique_lock lock(p.buffer.m_lock);
      p.buffer.m_sink_param = {c, samples_per_block};
      update_fifo_sizes(p, false);
    }
    m_output_side_latency = get_cur_audio_device_latency(false) + p.buffer.prefill();
    report_latency();
  }
  p.dev_num_channels = c;
  const int m = std::min(p.selected_channels(), c);
  mtr::set_num_channels(*m_meter_ext_out, std::max(m, 0));
  mtr::set_sample_rate(*m_meter_ext_out, sample_rate);
  mtr::reset_meters(*m_meter_ext_out);
  m_loop.prepared = m > 0;
}

// The FIFOs hold device frames, so the host's block has to be expressed at the device's rate: 512
// host frames at 96000 last as long as 256 frames at 48000. It relies on the block and rate stored
// by prepare_fifo_host_sides.
int plugin_processor_t::fifo_host_block(bool input) const {
  return fifo_host_frames(m_fifo_block, m_fifo_host_rate,
                          std::trunc(get_ext_device_sample_rate(input ? source_ext_input : source_ext_output)));
}

// The caller must hold p.buffer.m_lock, so that the sizes of both sides and update_sns() change
// together.
void plugin_processor_t::update_fifo_sizes(device_parameters_t& p, bool input) {
  device_buffer2_side_t& host = input ? p.buffer.m_sink_param : p.buffer.m_source_param;
  device_buffer2_side_t const& device_side = input ? p.buffer.m_source_param : p.buffer.m_sink_param;
  // The host side has no channels until prepare_fifo_host_sides sets them. Device and host may
  // therefore be prepared in either order, and whichever comes second completes the FIFO.
  if (host.channels == 0) return;
  host.buffer_size = 2 * fifo_host_block(input);
  if (device_side.channels != 0) p.buffer.update_sns();
}

void plugin_processor_t::prepare_fifo_host_sides(double sample_rate, int samples_per_block) {
  std::lock_guard config(m_config_mutex);
  // Rate and block are stored first because update_fifo_sizes reads them through fifo_host_block
  // for both paths.
  m_fifo_host_rate = sample_rate;
  m_fifo_block = samples_per_block;
  {
    std::unique_lock lock(m_input_params.buffer.m_lock);
    // This size is provisional: update_fifo_sizes replaces it with one fitted to the device's
    // rate, unless the host side has no channels.
    m_input_params.buffer.m_sink_param = {getTotalNumOutputChannels(), 2 * samples_per_block};
    update_fifo_sizes(m_input_params, true);
  }
  m_input_side_latency = get_cur_audio_device_latency(true) + m_input_params.buffer.prefill();
  m_input_params.primed = false;
  {
    std::unique_lock lock(m_output_params.buffer.m_lock);
    m_output_params.buffer.m_source_param = {getTotalNumInputChannels(), 2 * samples_per_block};
    update_fifo_sizes(m_output_params, false);
  }
  m_output_side_latency = get_cur_audio_device_latency(false) + m_output_params.buffer.prefill();
  report_latency();
  m_output_params.primed = false;
}

// Passes the wish on to the device but leaves the FIFO alone; audio_device_changed resizes it from
// the size the device then reports. For the virtual device or no device the size is merely
// remembered.
void plugin_processor_t::set_ext_device_buffer_size(source_e source, int size) {
  if (source != source_ext_input && source != source_ext_output) return;
  const bool input = source == source_ext_input;
  device_parameters_t& p = params(source);
  std::lock_guard config(m_config_mutex);
  p.dev_buff_size = size;
  if (p.dev_name == virtual_name(input) || p.is_none()) return;
  // Filled in before the device is asked, so that it is already in place if the request itself
  // raises a change event.
  m_buffer_change.time_ms = juce::Time::currentTimeMillis();
  m_buffer_change.verdict = false;
  m_buffer_change.input = input;
  if (auto d = device(input).get()) {
    ad_set_buffer_size(d, size);
    if (input) m_input_side_latency = get_cur_audio_device_latency(true) + m_input_params.buffer.prefill();
  }
}

void plugin_processor_t::update_loop_shared() {
  ad_cx_t const* in = m_input_device.raw.load();
  m_loop.output_virtual = m_output_device.kind.load() == device_kind_e::virtual_device;
  // Before set_shared: its re-prime request is then kept for the cycle that does it.
  m_loop.virtual_pair = m_loop.output_virtual && m_input_device.kind.load() == device_kind_e::virtual_device;
  // Shared means one running device behind both paths. The test against null keeps two empty paths
  // from passing as the same device, and both started flags are required because a device that
  // failed to start stays in its slot.
  m_loop.set_shared(in != nullptr && in == m_output_device.raw.load() && m_input_params.started &&
                    m_output_params.started);
}

// Passes the restart on only if this side is still on the virtual device; a notice that arrives
// after the path moved to another device has no effect.
void plugin_processor_t::virtual_side_restarted(bool ext_input) {
  ext_device_t const& slot = ext_input ? m_input_device : m_output_device;
  if (slot.raw.load(std::memory_order_acquire) == nullptr && slot.kind.load() == device_kind_e::virtual_device)
    m_loop.request_reprime_of(ext_input);
}

// Runs on the calling device's thread without m_config_mutex, so it relies on atomics alone. The
// output buffers are handed on along with the inputs, whereas the output sink passes outputs only.
template <>
void plugin_processor_t::audio_callback_sink_t<true>::process_block(audio_callback_cx_t* cx) {
  if (cx == nullptr) return;
  plugin_processor_t& p = *processor;
  // Blocks without a device come from the virtual device: taken only while it is this path's.
  ad_cx_t const* d = p.m_input_device.raw.load(std::memory_order_acquire);
  // A late block from a device just replaced fails the pointer comparison and is dropped. While a
  // feeder is being removed the slot is already null but kind is still feeder, so blocks of the
  // virtual device are refused in that gap too.
  const bool accepted = cx->device != nullptr
                            ? cx->device == d
                            : d == nullptr && p.m_input_device.kind.load() == device_kind_e::virtual_device;
  if (!accepted) return;
  p.m_loop.device_input_block(cx->inputs, cx->num_inputs, cx->outputs, cx->num_outputs, cx->frames);
}

// Applies the same acceptance test to the output path, so that a replaced device cannot drain the
// FIFO of its successor.
template <>
void plugin_processor_t::audio_callback_sink_t<false>::process_block(audio_callback_cx_t* cx) {
  if (cx == nullptr) return;
  plugin_processor_t& p = *processor;
  ad_cx_t const* d = p.m_output_device.raw.load(std::memory_order_acquire);
  const bool accepted = cx->device != nullptr
                            ? cx->device == d
                            : d == nullptr && p.m_output_device.kind.load() == device_kind_e::virtual_device;
  if (accepted) p.m_loop.device_output_block(cx->outputs, cx->num_outputs, cx->frames);
}

// The direct way for blocks that need no rate conversion; the two steps below use it when their
// resampler declines. Other sources are ignored.
void plugin_processor_t::device_samples_processing(source_e source, float** buffers, int channels, int frames,
                                                   long long) {
  if (source == source_ext_output) {
    m_loop.host_output(buffers, channels, frames);
  } else if (source == source_ext_input) {
    m_loop.host_input(buffers, channels, frames);
  }
}

void plugin_processor_t::ext_input_step(int frames, int ch_in) {
  const double host_rate = getSampleRate();
  const double d = std::trunc(get_ext_device_sample_rate(source_ext_input));
  // prepare() decides for each block whether to convert. It is given the device's rate first and
  // the host's second, as the samples travel from device to host.
  if (m_resampler_in.prepare(d, host_rate, ch_in, m_block_capacity)) {
    m_resampler_in_active = true;
    m_loop.host_input_resampled(m_resampler_in, m_ext_in_ptrs, ch_in, frames);
  } else {
    device_samples_processing(source_ext_input, m_ext_in_ptrs, ch_in, frames, 0);
    m_resampler_in_active = false;
  }
}

void plugin_processor_t::ext_output_step(int frames, int ch_out) {
  const double host_rate = getSampleRate();
  const double d = std::trunc(get_ext_device_sample_rate(source_ext_output));
  // The rates are in the opposite order to the input step: host first, device second.
  if (m_resampler_out.prepare(host_rate, d, ch_out, m_block_capacity)) {
    m_resampler_out_active = true;
    m_loop.host_output_resampled(m_resampler_out, m_ext_out_ptrs, ch_out, frames);
  } else {
    device_samples_processing(source_ext_output, m_ext_out_ptrs, ch_out, frames, 0);
    m_resampler_out_active = false;
  }
}

// A converter's creation allocates its ring and soxr's tables and fills them: on a busy machine
// each first touch of a page costs a fault of up to half a millisecond, and soxr_create alone
// took 0.1 to 0.8 ms here. Made here, with the arguments the steps pass, the block's prepare finds
// its converter as it is and creates nothing; a block longer than any before still makes one
// there. (soxr still grows a buffer of its own over its first blocks, on the audio thread.)
void plugin_processor_t::prepare_resamplers_ahead() {
  const double host_rate = getSampleRate();
  // The selected channels, not those of the whole device. These counts have to match the ones the
  // steps pass, or the next block would build its converter on the audio thread after all.
  const int ch_in = std::clamp(get_ext_device_channels_num(source_ext_input, false), 0, max_path_channels);
  const int ch_out = std::clamp(get_ext_device_channels_num(source_ext_output, false), 0, max_path_channels);
  const double rate_in = std::trunc(get_ext_device_sample_rate(source_ext_input));
  const double rate_out = std::trunc(get_ext_device_sample_rate(source_ext_output));
  // These are the very objects the block steps use, so every caller here holds a
  // device_change_scope_t around the call. A path without a device or channels has no converter to
  // prepare.
  if (!m_input_params.is_none() && ch_in > 0) m_resampler_in.prepare(rate_in, host_rate, ch_in, m_block_capacity);
  if (!m_output_params.is_none() && ch_out > 0) m_resampler_out.prepare(host_rate, rate_out, ch_out, m_block_capacity);
}

std::vector<std::string> plugin_processor_t::get_audio_device_names(bool input) {
  std::vector<std::string> names;
  for (auto const& d : adm_enum(m_adm, input)) {
    std::string name = ad_name(d);
    // Devices are chosen and found again by name, so one without a name could not be selected and
    // is left out.
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// A path on the virtual device also reads as none_device, because its slot is empty.
std::string plugin_processor_t::get_cur_audio_device_name(bool input) {
  auto d = device(input).get();
  return d ? ad_name(d) : std::string(none_device);
}

int plugin_processor_t::get_cur_audio_device_num_channels(bool input) {
  auto d = device(input).get();
  return input ? ad_num_input_channels(d) : ad_num_output_channels(d);
}

double plugin_processor_t::get_cur_audio_device_sample_rate(bool input) { return ad_sample_rate(device(input).get()); }

// Returns three items in the order set_ext_device expects, or the name alone if there is no
// device. A decorated name is for display only: set_audio_device compares the bare name and would
// not find it.
std::vector<std::string> plugin_processor_t::get_ext_device_name(source_e source, bool decorate) const {
  if (source != source_ext_input && source != source_ext_output) return {none_device};
  device_parameters_t const& p = params(source);
  std::string shown = p.dev_name;
  if (decorate && !p.is_none()) {
    if (p.api_name == "ASIO") shown = "ASIO: " + shown;
    if (p.api_name == "Windows Audio") shown = "WASAPI: " + shown;
  }
  if (p.is_none()) return {shown};
  return {shown, p.dev_ch_type, p.dev_channels};
}

std::vector<int> plugin_processor_t::get_ext_device_buffer_sizes(source_e source) {
  if (source != source_ext_input && source != source_ext_output) return {};
  const bool input = source == source_ext_input;
  device_parameters_t const& p = params(source);
  if (p.is_none()) return {};
  if (p.dev_name == virtual_name(input)) return {32, 64, 128, 256, 512, 1024, 2048, 4096};
  auto d = device(input).get();
  return d ? ad_buffer_sizes(d, 0.0) : std::vector<int>{};
}

// Besides returning the size it stores it in dev_buff_size, so asking overwrites a remembered
// size; with no device or the virtual one, that becomes 0.
int plugin_processor_t::get_ext_device_buffer_size(source_e source) {
  if (source != source_ext_input && source != source_ext_output) return 0;
  const bool input = source == source_ext_input;
  device_parameters_t& p = params(source);
  int size = 0;
  if (!p.is_none() && p.dev_name != virtual_name(input)) size = ad_buffer_size(device(input).get());
  p.dev_buff_size = size;
  return size;
}

void plugin_processor_t::audio_device_list_changed(std::shared_ptr<adm_cx_t> const&) {
  lgr_dbg(lgr_area_audio, "audio_device_list_changed\n");
  bool reopened = false;
  {
    std::lock_guard config(m_config_mutex);
    for (bool input : {true, false}) {
      ext_device_t& path = device(input);
      device_parameters_t& p = input ? m_input_params : m_output_params;
      if (p.is_none() || p.dev_name == virtual_name(input)) continue;
      // A device the manager dropped may be released already: its weak pointer has expired.
      const std::shared_ptr<ad_cx_t> current = path.get();
      const auto listed = adm_enum(m_adm, input);
      // Compared by object and not by name: a device that was removed and listed again under its
      // old name is a new object and has to be opened anew.
      if (current && std::find(listed.begin(), listed.end(), current) != listed.end()) continue;
      const bool back = std::any_of(listed.begin(), listed.end(), [&](auto const& d) { return d && ad_name(d) == p.dev_name; });
      if (back) {
        // The device chosen by name is listed again (a device that came back, or a new feeder's).
        reopen_device(input);
        reopened = true;
      } else if (path.kind.load() == device_kind_e::feeder) {
        // A path whose device left the list has no channels and no rate from now on: the road
        // leaves its FIFO alone, so its silence never re-primes the other path.
        path.gone();
      }
    }
  }
  if (reopened) report_latency();
  notify([](processor_events_t& e) { e.update_device_gui(); });
}

// The caller holds m_config_mutex. The path is closed and then opened by its stored name, so the
// user's selection survives the device's absence.
void plugin_processor_t::reopen_device(bool input) {
  ext_device_t& path = device(input);
  device_parameters_t& p = input ? m_input_params : m_output_params;
  audio_callback_it* sink = input ? static_cast<audio_callback_it*>(&m_input_sink) : &m_output_sink;
  device_change_scope_t suspended(m_device_change_count, m_mutex);
  if (auto old = path.get()) ad_stop_sync(old, sink);
  p.started = false;
  // Without this, set_audio_device could find a device of the same name still in the slot and
  // return without opening the new one.
  path.set(nullptr);
  set_audio_device(p.dev_name, input);
  update_loop_shared();
  (input ? m_input_side_latency : m_output_side_latency) = get_cur_audio_device_latency(input) + p.buffer.prefill();
  mtr::set_num_channels(input ? *m_meter_ext_in : *m_meter_ext_out,
                        get_ext_device_channels_num(input ? source_ext_input : source_ext_output, false));
  prepare_resamplers_ahead();
}

void plugin_processor_t::audio_device_changed(std::shared_ptr<adm_cx_t> const&, std::shared_ptr<ad_cx_t> const& dev,
                                              unsigned ch_flags) {
  lgr_dbg(lgr_area_audio, "audio_device_changed, device: %s, flags: %x\n", ad_name(dev).c_str(), ch_flags);
  if (!dev) return;
  std::lock_guard config(m_config_mutex);
  bool reconfigured = false;
  // The loop goes on after a match because one device may serve both paths. An event from a device
  // that neither path holds any more changes nothing.
  for (bool input : {true, false}) {
    ext_device_t& path = device(input);
    if (path.get() != dev) continue;
    device_parameters_t& p = input ? m_input_params : m_output_params;
    audio_callback_it* sink = input ? static_cast<audio_callback_it*>(&m_input_sink) : &m_output_sink;
    const device_change_plan_t plan = plan_device_change(ch_flags, input, p.started);
    if (plan.reconfigure) {
      // If the plan asks for a restart, the device is stopped before its FIFO is laid out again
      // and started once the new sizes and latency are in place.
      if (plan.restart) ad_stop_sync(dev, sink);
      // Has to precede the reading of the counts below, which would otherwise still be those from
      // before the change.
      path.refresh();
      const int bs = ad_buffer_size(dev);
      // The output count is capped as in prepare_to_play_output_device, so the FIFO has the same
      // width whichever way it was configured.
      const int c = input ? path.inputs.load() : std::min(path.outputs.load(), static_cast<int>(max_path_channels));
      {
        std::unique_lock lock(p.buffer.m_lock);
        if (input) {
          p.buffer.m_source_param = {c, 2 * bs};
        } else {
          p.buffer.m_sink_param = {c, bs};
        }
        update_fifo_sizes(p, input);
      }
      p.primed = false;
      p.dev_buff_size = bs;
      p.dev_num_channels = c;
      (input ? m_input_side_latency : m_output_side_latency) = get_cur_audio_device_latency(input) + p.buffer.prefill();
      report_latency();
      if (plan.restart) p.started = ad_start(dev, sink);
      // Follows the restart because it reads started: if the device failed to start again, the
      // paths no longer count as shared.
      update_loop_shared();
      reconfigured = true;
    }
    notify([](processor_events_t& e) { e.update_device_gui(); });
  }
  // Each side's reconfiguration restarted its own FIFO whenever it came; a loop through the
  // device holds its reported delay only when both FIFOs start afresh between the same two
  // device cycles.
  if (reconfigured) {
    m_loop.request_reprime();
    device_change_scope_t suspended(m_device_change_count, m_mutex);
    prepare_resamplers_ahead();
  }
}
