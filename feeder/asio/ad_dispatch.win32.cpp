// Device changes reach the manager's subscribers on the main thread only: from other threads
// they are posted as tasks that hold weak pointers, so a task for a device gone by then does nothing.
#include "feeder/asio/ad_cx.win32.h"

void ad_dispatch_notify_clients_int(const std::shared_ptr<ad_cx_t>& ad, uint32_t ch_flags) {
  auto adm = ad->adm.lock();
  if (!adm) return;
  std::weak_ptr<ad_cx_t> weak = ad;
  adm_post(adm, [weak, ch_flags] {
    if (auto ad = weak.lock()) ad_notify_clients_int(ad, ch_flags);
  });
}

void ad_notify_clients_int(const std::shared_ptr<ad_cx_t>& ad, uint32_t ch_flags) {
  auto adm = ad->adm.lock();
  if (!adm) return;
  adm->subscribers.notify([&](audio_device_change_it* s) { s->audio_device_changed(adm, ad, ch_flags); });
}
