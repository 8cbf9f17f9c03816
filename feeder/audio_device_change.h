#pragma once
// The feeder's subscriber to its own device changes: each change becomes an event on the control
// channel (flags cmd_flag_json, a new ticket, no reply awaited). [command thread]
//   list change   -> cmd_audio_device_list_changed, body: every device, sorted by name
//   device change -> cmd_audio_device_changed, body: {"dev_id", "ch_flags"} plus "name" (0x1),
//                    "sr" (0x2), "ic" (0x20), "oc" (0x40)

#include "feeder/feeder_cx.h"
#include "shared/ipc/cmd_json.h"

class audio_device_change_t : public audio_device_change_it {
 public:
  explicit audio_device_change_t(feeder_cx_t* cx) : m_cx(cx) {}
  void audio_device_list_changed(const std::shared_ptr<adm_cx_t>& adm) override;
  void audio_device_changed(const std::shared_ptr<adm_cx_t>& adm, const std::shared_ptr<ad_cx_t>& ad,
                            unsigned flags) override;

 private:
  feeder_cx_t* m_cx;
};

// The body of cmd_audio_device_changed for a device and a change mask.
ipc::json cs_device_changed_json(const std::shared_ptr<ad_cx_t>& ad, uint32_t flags);
