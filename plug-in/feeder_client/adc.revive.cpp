// The feeder client's answer to a feeder that dies: its devices are dropped and reported gone, and
// a new feeder takes its place, with a growing pause when feeders keep ending soon after start.
// Everything here runs on the delivery thread, except the checks made by the control reader that
// saw the break, and a restart asked for by a new subscriber.

#include <algorithm>
#include <utility>

#include "plug-in/feeder_client/adc.deliver_change.h"
#include "plug-in/feeder_client/adc.namespace.h"
#include "plug-in/feeder_client/adc.pipe.h"
#include "plug-in/feeder_client/adc.subprocess.h"
#include "shared/lgr.h"

ADC_NAMESPACE_BEGIN

namespace {

constexpr uint32_t area_client = lgr_area_rpc | lgr_area_audio;                        // 0x1000008
constexpr uint32_t area_broken = lgr_area_rpc | lgr_area_exception | lgr_area_audio;  // 0x1000048

// A feeder that ran this long died of something else than its start: the next starts at once.
constexpr auto short_life = std::chrono::seconds(10);
constexpr auto first_pause = std::chrono::milliseconds(500);
constexpr auto longest_pause = std::chrono::seconds(30);

void notify_list_changed(const std::shared_ptr<adm_cx_t>& adm) {
  adm->subscribers.notify([&](audio_device_change_it* s) { s->audio_device_list_changed(adm); });
}

void dispatch_list_changed(const std::shared_ptr<adm_cx_t>& adm) {
  std::weak_ptr<adm_cx_t> weak = adm;
  adm_deliver_change_t::instance().dispatch([weak] {
    if (auto mgr = weak.lock()) notify_list_changed(mgr);
  });
}

void schedule_launch(const std::shared_ptr<adm_cx_t>& adm);

// Starts the next feeder unless the manager was stopped or has one; the subscribers then hear of
// the new list.
void launch(const std::shared_ptr<adm_cx_t>& adm) {
  {
    std::lock_guard lock(adm->endpoint_mutex);
    if (adm->stopped || adm->endpoint) return;
  }
  if (!adm_attach_feeder(adm)) {
    schedule_launch(adm);
    return;
  }
  lgr_msg(area_client, "adc, a new feeder (pid %d) runs in place of the one that ended", adm->feeder_pid.load());
  notify_list_changed(adm);
}

void schedule_launch(const std::shared_ptr<adm_cx_t>& adm) {
  int streak = 0;
  {
    std::lock_guard lock(adm->endpoint_mutex);
    if (adm->stopped) return;
    const bool early = std::chrono::steady_clock::now() - adm->launched_at < short_life;
    adm->deaths_in_a_row = early ? adm->deaths_in_a_row + 1 : 1;
    streak = adm->deaths_in_a_row;
  }
  if (streak <= 1) {
    launch(adm);
    return;
  }
  const auto pause = std::min<std::chrono::milliseconds>(first_pause * (1 << std::min(streak - 2, 6)), longest_pause);
  lgr_err(area_broken, "adc, %d feeders in a row ended within %lld s of their start: the next starts in %lld ms",
          streak, static_cast<long long>(short_life.count()), static_cast<long long>(pause.count()));
  std::weak_ptr<adm_cx_t> weak = adm;
  adm_deliver_change_t::instance().dispatch_after(pause, [weak] {
    if (auto mgr = weak.lock()) launch(mgr);
  });
}

// [delivery thread] The feeder behind `ep` is dead: it and its devices go, the subscribers are
// told, the next feeder is scheduled.
void drop_feeder(const std::shared_ptr<adm_cx_t>& adm, const ipc::cmd_endpoint_t* ep) {
  std::shared_ptr<ipc::cmd_json_endpoint_t> endpoint;
  std::shared_ptr<adm_subprocess_cx_t> subprocess;
  {
    std::lock_guard lock(adm->endpoint_mutex);
    if (adm->stopped || !adm->endpoint || adm->endpoint.get() != ep) return;
    endpoint = std::move(adm->endpoint);
    subprocess = std::move(adm->subprocess);
    adm->endpoint.reset();
    adm->subprocess.reset();
    adm->feeder_pid = -1;
    ++adm->generation;  // before the table empties: no device of the dead feeder sends anything
    adm->unresponsive = false;
  }
  endpoint.reset();
  subprocess.reset();  // reaps the child, which is gone or ends within the reap's limit
  {
    std::unique_lock lock(adm->devices_mutex);
    auto table = std::move(adm->devices);
    adm->devices.clear();
    lock.unlock();
    table.clear();  // each device's clean-up releases its stream here
  }
  notify_list_changed(adm);
  schedule_launch(adm);
}

}  // namespace

void adm_feeder_lost(std::shared_ptr<adm_cx_t>&& adm, const ipc::cmd_endpoint_t* ep) {
  if (!adm || !adm->relaunch) return;
  {
    std::lock_guard lock(adm->endpoint_mutex);
    // A shutdown took the endpoint first: the feeder ended because it was told to.
    if (adm->stopped || adm->endpoint.get() != ep) return;
  }
  // The strong reference travels with the function: its release there may run the manager's
  // destructor, which joins this reader.
  adm_deliver_change_t::instance().dispatch([held = std::move(adm), ep]() mutable {
    drop_feeder(held, ep);
    held.reset();
  });
}

void adm_restart_stopped(const std::shared_ptr<adm_cx_t>& adm) {
  if (!adm || !adm->relaunch) return;
  {
    std::lock_guard lock(adm->endpoint_mutex);
    if (!adm->stopped) return;
    adm->stopped = false;
    adm->deaths_in_a_row = 0;
    ++adm->generation;
  }
  // The stopped feeder's devices leave with it, released on the delivery thread.
  auto removed = std::make_shared<std::unordered_map<std::string, std::shared_ptr<ad_cx_t>>>();
  {
    std::unique_lock lock(adm->devices_mutex);
    *removed = std::move(adm->devices);
    adm->devices.clear();
  }
  adm_deliver_change_t::instance().dispatch([removed] { removed->clear(); });
  if (adm_attach_feeder(adm)) {
    dispatch_list_changed(adm);
  } else {
    std::weak_ptr<adm_cx_t> weak = adm;
    adm_deliver_change_t::instance().dispatch([weak] {
      if (auto mgr = weak.lock()) schedule_launch(mgr);
    });
  }
}

ADC_NAMESPACE_END
