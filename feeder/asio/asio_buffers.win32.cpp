// The running buffer set of an ASIO device: its driver buffers, the buffer switch that runs the
// registered callbacks, and the driver's messages. The driver's callbacks use this set's own
// driver instance, never the context's, which the main thread replaces.
#include <algorithm>
#include <cmath>

#include "feeder/asio/ad_cx.win32.h"
#include "feeder/asio/asio_convert.h"
#include "feeder/asio/asio_time.h"
#include "feeder/asio/device_lock.h"
#include "shared/ipc/ch_flags.h"
#include "shared/lgr.h"

namespace {

// Carries audio between an ASIO driver and the registered callbacks. Construction sizes and
// creates the driver buffers and claims a callback set through which the driver reaches this
// object; destruction gives both back. On a switch the inputs are decoded to float, the callbacks
// run in list order, their outputs are summed, and the result is encoded into the buffer half the
// driver named. Messages and rate changes arrive through the same callback set, and restarts are
// handed to the manager.
bool selector_supported(int32_t value) {
  switch (value) {
    case kAsioEngineVersion:
    case kAsioResetRequest:
    case kAsioBufferSizeChange:
    case kAsioResyncRequest:
    case kAsioSupportsTimeInfo:
    case kAsioSupportsTimeCode:
    case kAsioOverload:
      return true;
    default:
      return false;
  }
}

// The rate of a time record: the time info's when it says it is valid, else the driver's.
bool rate_of(const ASIOTime& time, asio_device_t& driver, double& rate) {
  if (time.timeInfo.flags & kSampleRateValid) {
    rate = time.timeInfo.sampleRate;
    return true;
  }
  return driver.iface && driver.iface->getSampleRate(&rate) == ASE_OK;
}

std::atomic<bool> fill_time_logged{false};
std::shared_ptr<ad_cx_t> fill_time_device;  // kept for the process once logged

}  // namespace

asio_buffers_t::asio_buffers_t(const std::shared_ptr<ad_cx_t>& device, std::shared_ptr<asio_device_t> driver)
    : m_device(device), m_driver(std::move(driver)) {
  // This and the other early returns leave m_created false, and ad_start_int then treats the start
  // as failed.
  if (!m_driver || !m_driver->initialised) return;
  m_inputs = device->num_input_channels;
  m_outputs = device->num_output_channels;
  if (device->started && device->buffers && device->buffers->created())
    m_frames = device->buffers->frames();
  else
    m_frames = device->requested_buffer_size != 0 ? device->requested_buffer_size : device->preferred_buffer_size;
  // A request serves one buffer set: 256 asked for over a preferred 512 gives 256, and the next
  // start without a new request goes back to 512.
  device->requested_buffer_size = 0;
  // 8 inputs of 512 frames give 32 + 4 * 8 * 512 = 16416 bytes. Negative counts are taken as 0 so
  // that the cast cannot turn them into huge values, and 64 bits hold the product of any two
  // int32_t counts.
  const uint64_t request = 32 + uint64_t{4} * uint64_t(std::max(m_inputs, 0)) * uint64_t(std::max(m_frames, 0));
  if (m_inputs < 0 || m_inputs > asio_channels_max || m_outputs < 0 || m_outputs > asio_channels_max ||
      m_frames < 1 || m_frames > asio_frames_max || request > asio_request_bytes_max) {
    lgr_err(lgr_area_audio, "asio_buffers_t::asio_buffers_t - driver counts out of bounds: inputs %d, outputs %d, frames %d",
            int(m_inputs), int(m_outputs), int(m_frames));
    return;
  }
  const size_t f = size_t(m_frames);
  m_input_samples.assign(size_t(m_inputs) * f, 0.0f);
  m_output_mix.assign(size_t(m_outputs) * f, 0.0f);
  m_output_scratch.assign(size_t(m_outputs) * f, 0.0f);
  // Channels lie one after another, so with 256 frames channel 1 starts at sample 256. The
  // pointers hold only while the vectors are not resized.
  for (int32_t c = 0; c < m_inputs; ++c) m_input_ptrs.push_back(m_input_samples.data() + c * f);
  for (int32_t c = 0; c < m_outputs; ++c) {
    m_mix_ptrs.push_back(m_output_mix.data() + c * f);
    m_scratch_ptrs.push_back(m_output_scratch.data() + c * f);
  }
  const int32_t total = m_inputs + m_outputs;
  m_channel_infos.resize(size_t(total));
  m_buffer_infos.resize(size_t(total));
  for (int32_t i = 0; i < total; ++i) {
    // Inputs come first, then outputs, in both arrays: with 2 inputs and 2 outputs, entry 3 is
    // output channel 1. buffer_switch_int relies on this order.
    const bool input = i < m_inputs;
    const int32_t channel = input ? i : i - m_inputs;
    m_channel_infos[i] = ASIOChannelInfo{};
    m_channel_infos[i].channel = channel;
    m_channel_infos[i].isInput = input ? 1 : 0;
    m_buffer_infos[i] = ASIOBufferInfo{input ? 1 : 0, channel, {nullptr, nullptr}};
  }
  for (auto& info : m_channel_infos) {
    const ASIOError e = m_driver->iface->getChannelInfo(&info);
    if (e != ASE_OK) {
      lgr_err(lgr_area_audio,
              "asio_buffers_t::asio_buffers_t - getChannelInfo failed for channel input: %d, index: %d with error: %ld",
              int(info.isInput), int(info.channel), long(e));
      return;
    }
  }
  // ASIO callbacks carry no context argument, so each live buffer set needs functions of its own
  // that lead to this object. The supply can run out.
  m_callback_set = std::make_shared<asio_callback_gen_t>(this);
  if (!m_callback_set->callbacks()) {
    lgr_err(lgr_area_audio, "asio_buffers_t::asio_buffers_t - no free callback set, the buffers are not created");
    m_callback_set.reset();
    return;
  }
  const ASIOError e = m_driver->iface->createBuffers(m_buffer_infos.data(), total, m_frames, m_callback_set->callbacks());
  if (e != ASE_OK) {
    m_callback_set.reset();
    lgr_err(lgr_area_audio, "asio_buffers_t::asio_buffers_t - createBuffers failed with error: %ld", long(e));
    return;
  }
  m_created = true;
}

asio_buffers_t::~asio_buffers_t() {
  if (m_created) {
    // The driver gives up the buffers before the callback set is released; otherwise a late switch
    // could go through a set already given back.
    m_driver->iface->disposeBuffers();
    m_callback_set.reset();
  }
}

void asio_buffers_t::skip_logged(const char* what, long value) {
  // Only the first skipped buffer of this set is logged, since a bad index could otherwise write a
  // line on every switch.
  if (!m_skip_logged.exchange(true))
    lgr_err(lgr_area_audio, "asio_buffers_t::buffer_switch - buffer skipped, %s: %ld", what, value);
}

void asio_buffers_t::bufferSwitch(int32_t index, ASIOBool) {
  if (auto ad = m_device.lock()) buffer_switch_int(ad, nullptr, index);
}

ASIOTime* asio_buffers_t::bufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool) {
  auto ad = m_device.lock();
  if (!ad) return nullptr;
  if (params && (params->timeInfo.flags & kSampleRateChanged)) {
    double rate = 0;
    if (rate_of(*params, *m_driver, rate)) {
      ad->sample_rate.store(rate);
    } else {
      lgr_err(lgr_area_audio, "audio_devices.win.asio, asio_buffers_t::bufferSwitchTimeInfo - cannot query sample rate");
    }
    ad_dispatch_notify_clients_int(ad, ch_sample_rate);
  }
  buffer_switch_int(ad, params, index);
  return nullptr;
}

void asio_buffers_t::buffer_switch_int(const std::shared_ptr<ad_cx_t>& ad, const ASIOTime* time, int32_t index) {
  if (!m_created) return;
  if (index != 0 && index != 1) {
    skip_logged("double-buffer index", long(index));
    return;
  }
  rw_guard_t guard(ad->device_lock, true);
  if (!device_switch_enter(ad->gate_mutex, ad->reconfig_pending, guard)) return;
  // Tested with the lock held, since a stop may have finished between the driver's call and this
  // point.
  if (!ad->started.load(std::memory_order_acquire)) return;
  ad->last_callback_ms.store(asio_steady_ms(), std::memory_order_release);
  const int frames = m_frames;
  for (int32_t c = 0; c < m_inputs; ++c)
    asio_decode_buffer(m_channel_infos[c].type, m_input_ptrs[c], m_buffer_infos[c].buffers[index], frames);

  audio_callback_cx_t record;
  record.inputs = m_inputs ? m_input_ptrs.data() : nullptr;
  record.outputs = m_outputs ? m_mix_ptrs.data() : nullptr;
  record.num_inputs = m_inputs;
  record.num_outputs = m_outputs;
  record.frames = frames;
  record.device = ad.get();
  if (time && (time->timeInfo.flags & (kSystemTimeValid | kSamplePositionValid))) {
    double rate = 0;
    if (rate_of(*time, *m_driver, rate)) {
      asio_fill_time(record.time[0], *time, rate);
      record.time[1] = record.time[0];
    } else if (!fill_time_logged.exchange(true)) {
      fill_time_device = ad;
      lgr_err(lgr_area_audio, "audio_devices.win.asio, fill_time, cannot query sample rate from device: %s",
              ad->name.c_str());
    }
  }
  // A callback that writes nothing, or an empty callback list, then gives silence instead of the
  // previous block.
  std::fill(m_output_mix.begin(), m_output_mix.end(), 0.0f);
  const auto& callbacks = ad->callbacks;
  if (callbacks.size() < 2 || m_outputs == 0) {
    for (auto* cb : callbacks) cb->process_block(&record);
  } else {
    callbacks[0]->process_block(&record);
    // The first callback wrote straight into the mix. Each later one gets a cleared scratch that
    // is then added: samples of 0.5, 0.25 and -0.125 give 0.625. The sum is not limited here.
    record.outputs = m_scratch_ptrs.data();
    for (size_t k = 1; k < callbacks.size(); ++k) {
      std::fill(m_output_scratch.begin(), m_output_scratch.end(), 0.0f);
      callbacks[k]->process_block(&record);
      for (size_t i = 0; i < m_output_mix.size(); ++i) m_output_mix[i] += m_output_scratch[i];
    }
  }
  for (int32_t c = 0; c < m_outputs; ++c) {
    const int32_t i = m_inputs + c;
    asio_encode_buffer(m_channel_infos[i].type, m_buffer_infos[i].buffers[index], m_mix_ptrs[c], frames);
  }
  check_late_switches(ad, time);
}

void asio_buffers_t::check_late_switches(const std::shared_ptr<ad_cx_t>& ad, const ASIOTime* time) {
  if (ad->adm.expired()) return;
  const double rate =
      (time && (time->timeInfo.flags & kSampleRateValid)) ? time->timeInfo.sampleRate : ad->sample_rate.load();
  const uint64_t now = asio_steady_us();
  if (asio_check_late(now, m_previous_switch_us, m_late_switches, m_frames, rate)) {
    bool expected = false;
    // Only the switch that turns the flag from false to true sends the notice, so lateness is
    // reported once until ad_stop_int clears the flag.
    if (ad->late_reported.compare_exchange_strong(expected, true)) ad_dispatch_notify_clients_int(ad, ch_callbacks_late);
  }
}

void asio_buffers_t::sampleRateDidChange(ASIOSampleRate) {
  auto ad = m_device.lock();
  if (!ad) return;
  auto adm = ad->adm.lock();
  if (!adm) return;
  std::weak_ptr<ad_cx_t> weak = ad;
  // The task captures the device and not this, because the buffer set may be gone when it runs.
  // For the same reason it asks the context's current driver, under the lock, instead of m_driver.
  adm_post(adm, [weak] {
    auto ad = weak.lock();
    if (!ad) return;
    rw_guard_t guard(ad->device_lock, true);
    acquire_lock(guard);
    if (ad->driver && ad->driver->initialised) {
      double rate = 0;
      if (ad->driver->iface->getSampleRate(&rate) == ASE_OK)
        ad->sample_rate.store(rate);
      else
        lgr_err(lgr_area_audio, "audio_devices.win.asio, asio_buffers_t::sampleRateDidChange - cannot query sample rate");
    }
    ad_dispatch_notify_clients_int(ad, ch_sample_rate);
  });
}

int32_t asio_buffers_t::asioMessage(int32_t selector, int32_t value, void*, double*) {
  switch (selector) {
    case kAsioSelectorSupported:
      return selector_supported(value) ? 1 : 0;
    case kAsioEngineVersion:
      return 2;
    case kAsioResetRequest:
    case kAsioResyncRequest:
      // Both requests lead to the same restart through the manager. The answer is 1 even if the
      // device is gone.
      if (auto ad = m_device.lock()) schedule_resync_device(ad);
      return 1;
    case kAsioBufferSizeChange:
      return handle_bs_change(m_device, m_driver, m_frames) ? 1 : 0;
    case kAsioSupportsTimeInfo:
      // A yes here makes the driver call bufferSwitchTimeInfo in place of bufferSwitch, which
      // brings the time record for the callbacks.
      return 1;
    case kAsioOverload:
      return 1;
    default:
      return 0;
  }
}
