/*
 * Turns changes in the device layer into JSON events on the control channel. The manager calls the
 * two overrides, which build a body from the device's current state and pass it to send_event, as
 * does feeder_request_resync. A failed send ends in the log and never reaches the device layer.
 */
#include "feeder/audio_device_change.h"

#include "feeder/device_lookup.h"
#include "shared/ipc/ch_flags.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_ticket_id.h"
#include "shared/lgr.h"

namespace {

// An event that cannot be written is dropped: the control reader reports the broken channel.
void send_event(feeder_cx_t* cx, ipc::cmd_opcode_t opcode, const ipc::json& body) {
  // The local copy keeps the endpoint alive through the send. The pointer is empty before main
  // creates the channel, and an event from that time is silently dropped.
  auto control = cx->control;
  if (!control) return;
  try {
    control->send(opcode, ipc::cmd_flag_json, cmd_ticket_id_next(), body);
  } catch (const std::exception& e) {
    lgr_err(0x1000008, "tarnel-feeder, event 0x%x not sent: %s", opcode, e.what());
  }
}

}  // namespace

ipc::json cs_device_changed_json(const std::shared_ptr<ad_cx_t>& ad, uint32_t flags) {
  // The mask is sent as it came, and only the flagged values are queried: 0x21 adds "name" and
  // "ic" to the two fixed keys.
  ipc::json body = {{ipc::cmd_key_dev_id, cs_device_id_text(ad)}, {ipc::cmd_key_ch_flags, flags}};
  if (flags & ch_name) body[ipc::cmd_key_name] = ad_name(ad);
  if (flags & ch_sample_rate) body[ipc::cmd_key_sr] = ad_sample_rate(ad);
  if (flags & ch_num_input_channels) body[ipc::cmd_key_ic] = ad_num_input_channels(ad);
  if (flags & ch_num_output_channels) body[ipc::cmd_key_oc] = ad_num_output_channels(ad);
  return body;
}

void audio_device_change_t::audio_device_list_changed(const std::shared_ptr<adm_cx_t>& adm) {
  send_event(m_cx, ipc::cmd_audio_device_list_changed, cs_device_list_json(adm_enum(adm, true)));
}

void audio_device_change_t::audio_device_changed(const std::shared_ptr<adm_cx_t>&, const std::shared_ptr<ad_cx_t>& ad,
                                                 unsigned flags) {
  send_event(m_cx, ipc::cmd_audio_device_changed, cs_device_changed_json(ad, flags));
}

void feeder_request_resync(feeder_cx_t* cx, const std::shared_ptr<ad_cx_t>& ad) {
  send_event(cx, ipc::cmd_resync_device, cs_device_json(ad));
}
