// The feeder client's manager: creation over the launched feeder, shutdown, the device table, the
// requests with their caching, and the control reader's events.

#include "plug-in/feeder_client/adc.pipe.h"

#include <exception>
#include <utility>

#include "plug-in/feeder_client/adc.deliver_change.h"
#include "plug-in/feeder_client/adc.namespace.h"
#include "shared/ipc/cmd_keys.h"
#include "shared/ipc/cmd_opcode.h"
#include "shared/ipc/json_text.h"
#include "shared/lgr.h"

// Turns calls of the device API into JSON requests on the control channel, and turns the feeder's
// unasked messages into cache updates and subscriber notifications. A query first looks at the
// device's cached fields; on a miss it goes through adc_device_request, which drops devices of an
// earlier feeder, to adc_request, where each failure becomes a null reply, and adc_convert then
// yields the default value. Events arrive in on_cmd_json on the control reader, which changes the
// device table itself but queues notifications and releases on the delivery thread. The table, the
// endpoint and a device's name each have their own mutex, and none of them is held across a
// request.
ADC_NAMESPACE_BEGIN

using ipc::json;

std::function<void(const ad_cx_t&)> adc_cleanup_probe_for_tests;
std::function<void(std::chrono::milliseconds)> adc_accept_wait_probe_for_tests;

namespace {

// Each thread has its own copy, false until that thread marks itself; adc_request reads it to
// refuse requests that would block a reader.
thread_local bool g_on_channel_thread = false;

constexpr uint32_t area_client = lgr_area_rpc | lgr_area_audio;                         // 0x1000008
constexpr uint32_t area_broken = lgr_area_rpc | lgr_area_exception | lgr_area_audio;   // 0x1000048

// Hands a strong manager reference to the delivery thread, where its release may run the manager's
// destructor (which joins this reader).
void release_on_delivery(std::shared_ptr<adm_cx_t>&& adm) {
  if (!adm) return;
  // The reset inside the function ties the release to the moment it runs on the delivery thread;
  // the lambda is mutable because the reset changes its capture.
  adm_deliver_change_t::instance().dispatch([held = std::move(adm)]() mutable { held.reset(); });
}

// `dev` is the device a change event named, found or added by the reader. The delivery refreshes
// its cache once more but does not look it up again: a list event handled in between may have
// dropped it, and a late delivery must not put it back into the table.
void deliver(const std::shared_ptr<adm_cx_t>& adm, uint16_t opcode, const json& body,
             std::shared_ptr<ad_cx_t> dev = nullptr) {
  // A queued delivery must not prolong the manager's life, so it holds only a weak reference and
  // does nothing if the manager has gone by the time it runs. The body is copied into the
  // function, since the reader's reference to it need not last that long.
  std::weak_ptr<adm_cx_t> weak = adm;
  adm_deliver_change_t::instance().dispatch([weak, opcode, body, dev]() {
    auto mgr = weak.lock();
    if (!mgr) return;
    switch (opcode) {
      case ipc::cmd_audio_device_list_changed:
        mgr->subscribers.notify([&](audio_device_change_it* s) { s->audio_device_list_changed(mgr); });
        break;
      case ipc::cmd_audio_device_changed: {
        const unsigned flags = body.at(ipc::cmd_key_ch_flags).get<uint32_t>();
        // `dev` is empty when the event carried no "dev_id"; the subscribers are still told, with
        // an empty device.
        if (dev) update_cached_properties(*dev, body);
        mgr->subscribers.notify([&](audio_device_change_it* s) { s->audio_device_changed(mgr, dev, flags); });
        break;
      }
      default:
        lgr_err(area_client, "adm_event_sink_t::on_cmd_json unknown opcode: %u, json: %s", opcode, ipc::json_text_for_log(body.dump()).c_str());
        break;
    }
  });
}

// Drops the table's devices that a list no longer names, and adds the ones it names first.
void reconcile(const std::shared_ptr<adm_cx_t>& adm, const json& body) {
  // Maps each listed id to its position in the body. With a table of A and B and the list [B, C]
  // it holds B:0 and C:1, so A is removed and C is created from body[1]. An id listed twice keeps
  // its last position.
  std::unordered_map<std::string, size_t> ids;
  // Null and an empty object stand for an empty list, just as an empty array does: the map stays
  // empty and every device is removed.
  const bool none = body.is_null() || (body.is_object() && body.empty());
  if (!none) {
    if (!body.is_array())
      throw std::runtime_error("cmd_audio_device_list_changed body is not an array: " + ipc::json_text_for_log(body.dump()));
    // The whole list is read before the table is touched, so a malformed element throws while the
    // table is still unchanged.
    for (size_t i = 0; i < body.size(); ++i) ids[body.at(i).at(ipc::cmd_key_dev_id).get<std::string>()] = i;
  }

  // The removed devices travel inside one shared vector that only the delivery thread empties, so
  // their destructors (stop request, stream join) never run here.
  auto removed = std::make_shared<std::vector<std::shared_ptr<ad_cx_t>>>();
  {
    std::unique_lock lock(adm->devices_mutex);
    for (auto it = adm->devices.begin(); it != adm->devices.end();) {
      if (ids.count(it->first) == 0) {
        removed->push_back(std::move(it->second));
        it = adm->devices.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!removed->empty()) adm_deliver_change_t::instance().dispatch([removed]() { removed->clear(); });
  // Gives up the reader's share. If the queued function has already run, the vector is empty; if
  // not, the function's own share keeps the devices until it does.
  removed.reset();

  for (const auto& [id, index] : ids) {
    bool known;
    {
      // The lock ends with this block because find_or_create_device locks the same mutex again,
      // exclusively when it inserts, and a shared_mutex cannot be taken twice by one thread.
      std::shared_lock lock(adm->devices_mutex);
      known = adm->devices.count(id) != 0;
    }
    if (!known) find_or_create_device(adm, body.at(index));
  }
}

}  // namespace

bool adc_is_empty_reply(const json& reply) {
  // Only null and empty containers count as empty. Replies such as false or 0 are real answers and
  // go on to be converted.
  return reply.is_null() || ((reply.is_object() || reply.is_array()) && reply.empty());
}

json adc_dev_body(const ad_cx_t& dev) { return json{{ipc::cmd_key_dev_id, dev.dev_id}}; }

std::shared_ptr<adm_cx_t> adc_manager_of(const ad_cx_t& dev) {
  auto adm = dev.manager.lock();
  // A device named by generation 1 gets no manager once the manager is at generation 2, so its
  // stale id is never sent to the new feeder.
  if (adm && adm->generation.load() != dev.generation) return nullptr;
  return adm;
}

std::shared_ptr<adm_cx_t> adc_manager_of(const std::shared_ptr<ad_cx_t>& dev) {
  return dev ? adc_manager_of(*dev) : nullptr;
}

json adc_device_request(const std::shared_ptr<ad_cx_t>& dev, ipc::cmd_opcode_t opcode, json body) {
  auto adm = adc_manager_of(dev);
  if (!adm) return nullptr;
  return adc_request(adm, opcode, body);
}

double adc_number_of(const json& r) {
  // The type error is a json::exception, which adc_convert catches and turns into the caller's
  // empty value.
  if (!r.is_number()) throw json::type_error::create(302, "not a number", &r);
  return r.get<double>();
}

void adc_log_wrong_reply(const char* what, const json& reply, const char* error) {
  lgr_err(area_client, "adc.pipe.cpp, %s: a reply of the wrong type counts as empty: %s, reply: %s", what, error,
          ipc::json_text_for_log(reply.dump()).c_str());
}

bool adc_on_channel_thread() { return g_on_channel_thread; }

void adc_mark_channel_thread() { g_on_channel_thread = true; }

json adc_request(const std::shared_ptr<adm_cx_t>& adm, ipc::cmd_opcode_t opcode, const json& body) {
  if (!adm) return nullptr;
  if (g_on_channel_thread) {
    lgr_err(area_client, "adc.pipe.cpp, a request (opcode %u) on a channel thread of the feeder client is refused",
            static_cast<unsigned>(opcode));
    return nullptr;
  }
  // The local copy keeps the endpoint alive for the whole blocking call, even if a shutdown clears
  // the manager's pointer meanwhile, and lets the wait happen without endpoint_mutex.
  auto ep = adm->get_endpoint();
  if (!ep || adm->unresponsive.load()) return nullptr;
  try {
    bool timed_out = false;
    json reply = ep->send_r(opcode, body, adc_request_limit, &timed_out);
    // The exchange returns the previous value, so when several requests time out together only the
    // first one finds false and logs. The flag is cleared again in on_cmd_json.
    if (timed_out && !adm->unresponsive.exchange(true))
      lgr_err(area_broken,
              "adc.pipe.cpp, the feeder (pid %d) did not answer request opcode %u within %lld ms: requests count as "
              "empty replies until it is heard again",
              adm->feeder_pid.load(), static_cast<unsigned>(opcode), static_cast<long long>(adc_request_limit.count()));
    return reply;
  } catch (const ipc::endpoint_exception_e&) {
    return nullptr;  // the channel is broken: the reply counts as empty
  } catch (const std::exception& e) {
    lgr_err(area_client, "adc.pipe.cpp, request opcode %u failed, counted as an empty reply: %s",
            static_cast<unsigned>(opcode), e.what());
    return nullptr;
  }
}

std::shared_ptr<ipc::cmd_json_endpoint_t> adm_cx_t::get_endpoint() {
  std::lock_guard lock(endpoint_mutex);
  return endpoint;
}

void adm_shutdown_feeder(adm_cx_t* adm) {
  std::shared_ptr<ipc::cmd_json_endpoint_t> ep;
  std::shared_ptr<adm_subprocess_cx_t> sub;
  {
    // Only the pointers are taken under the lock; sending and waiting for the child happen after
    // it, so get_endpoint callers are not held up. Setting `stopped` in the same step makes a
    // feeder launch still in progress refuse to attach. A second call finds both pointers empty
    // and does nothing more.
    std::lock_guard lock(adm->endpoint_mutex);
    adm->stopped = true;
    ep = std::move(adm->endpoint);
    sub = std::move(adm->subprocess);
    adm->endpoint.reset();
    adm->subprocess.reset();
  }
  if (ep) {
    const ipc::cmd_hdr_t exit_cmd{sizeof(ipc::cmd_hdr_t), ipc::cmd_exit, 0, cmd_ticket_id_next()};
    try {
      ep->send(&exit_cmd);
    } catch (const ipc::endpoint_exception_e&) {
      // the feeder is gone already; the reap below finds it
    }
  }
  ep.reset();
  sub.reset();  // the last reference waits for the child (bounded), then closes the channel
}

adm_cx_t::~adm_cx_t() {
  adm_shutdown_feeder(this);
  {
    std::unique_lock lock(devices_mutex);
    // The table is moved out so that the devices' destructors run without devices_mutex. By now
    // the weak references to this manager no longer lock, so a request made for one of these
    // devices returns null at once.
    auto table = std::move(devices);
    // A moved-from map is valid but its content is unspecified; this makes it empty for certain.
    devices.clear();
    lock.unlock();
    table.clear();
  }
}

// The subscriptions and the shutdown or restart they cause happen under one lock: a subscriber
// that comes while the last one leaves either keeps the feeder or starts it again.
void adm_subscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* subscriber) {
  if (!adm) return;
  std::lock_guard life(adm->life_mutex);
  // The subscriber is added first, because the restart is meant for a stopped manager that has a
  // subscriber.
  adm->subscribers.subscribe(subscriber);
  adm_restart_stopped(adm);
}

void adm_unsubscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* subscriber) {
  if (!adm) return;
  std::lock_guard life(adm->life_mutex);
  adm->subscribers.unsubscribe(subscriber);
  if (adm->subscribers.empty()) adm_shutdown_feeder(adm.get());
}

void update_cached_properties(ad_cx_t& dev, const json& object) {
  // Keys that are absent leave their cached value as it is, so a partial object, such as a change
  // event with only a new rate, is enough.
  if (!object.is_object()) return;
  if (auto it = object.find(ipc::cmd_key_name); it != object.end()) {
    // Converted before the lock is taken: a value of the wrong type throws with the old name still
    // in place.
    std::string name = it->get<std::string>();
    std::unique_lock lock(dev.name_mutex);
    dev.name = std::move(name);
  }
  if (auto it = object.find(ipc::cmd_key_sr); it != object.end()) {
    if (!it->is_number()) throw json::type_error::create(302, "\"sr\" is not a number", &*it);
    dev.sample_rate = it->get<double>();
  }
  if (auto it = object.find(ipc::cmd_key_ic); it != object.end()) dev.num_inputs = it->get<int>();
  if (auto it = object.find(ipc::cmd_key_oc); it != object.end()) dev.num_outputs = it->get<int>();
}

std::shared_ptr<ad_cx_t> find_or_create_device(const std::shared_ptr<adm_cx_t>& adm, const json& object) {
  if (!adm || !object.is_object() || !object.contains(ipc::cmd_key_dev_id)) return {};
  const std::string id = object.at(ipc::cmd_key_dev_id).get<std::string>();
  {
    std::shared_lock lock(adm->devices_mutex);
    if (auto it = adm->devices.find(id); it != adm->devices.end()) {
      auto dev = it->second;
      // The table lock is not needed for the update, and the copied pointer keeps the device alive
      // should a list event drop it now.
      lock.unlock();
      update_cached_properties(*dev, object);
      return dev;
    }
  }
  auto dev = std::make_shared<ad_cx_t>(id, adm);
  // Stamped before the device enters the table, so no other thread can find it without its
  // generation.
  dev->generation = adm->generation.load();
  update_cached_properties(*dev, object);
  std::unique_lock lock(adm->devices_mutex);
  // Another thread may have added the same id since the lookup. emplace then leaves that entry
  // alone and its device is returned, so all callers share one object per id; the spare one is
  // destroyed after the lock is released.
  auto [it, inserted] = adm->devices.emplace(id, dev);
  return it->second;
}

std::vector<std::shared_ptr<ad_cx_t>> adm_enum(const std::shared_ptr<adm_cx_t>& adm, bool input) {
  std::vector<std::shared_ptr<ad_cx_t>> result;
  if (!adm) return result;
  const json reply = adc_request(adm, ipc::cmd_adm_enum, json{{ipc::cmd_key_input, input}});
  if (adc_is_empty_reply(reply)) return result;
  try {
    // Checked explicitly because the JSON library also lets a loop run over an object's values or
    // over a single scalar.
    if (!reply.is_array()) throw json::type_error::create(302, "the device list is not an array", &reply);
    for (const auto& element : reply) result.push_back(find_or_create_device(adm, element));
  } catch (const json::exception& e) {
    lgr_err(area_client, "adc.pipe.cpp, adm_enum: a reply of the wrong type counts as empty: %s", e.what());
    // The caller gets the full list or nothing, though devices already created from earlier
    // elements stay in the table.
    result.clear();
  }
  return result;
}

std::string ad_name(const std::shared_ptr<ad_cx_t>& dev) {
  if (!dev) return {};
  {
    // Released before the request: the control reader takes this mutex to store a name from an
    // event, and if it had to wait here it could not deliver the reply this call waits for.
    std::shared_lock lock(dev->name_mutex);
    if (!dev->name.empty()) return dev->name;
  }
  const json reply = adc_device_request(dev, ipc::cmd_ad_name, adc_dev_body(*dev));
  std::string name = adc_convert<std::string>("ad_name", reply, {}, [](const json& r) { return r.get<std::string>(); });
  std::unique_lock lock(dev->name_mutex);
  dev->name = name;
  return name;
}

namespace {
int cached_count(const std::shared_ptr<ad_cx_t>& dev, std::atomic<int>& cache, ipc::cmd_opcode_t opcode,
                 const char* what) {
  const int known = cache.load();
  // The unknown mark is -1 because 0 is a valid count: a device without inputs is asked once and
  // then answers 0 from the cache.
  if (known != -1) return known;
  const json reply = adc_device_request(dev, opcode, adc_dev_body(*dev));
  const int count = adc_convert<int>(what, reply, 0, [](const json& r) { return r.get<int>(); });
  cache = count;
  return count;
}
}  // namespace

int ad_num_input_channels(const std::shared_ptr<ad_cx_t>& dev) {
  return dev ? cached_count(dev, dev->num_inputs, ipc::cmd_ad_num_input_channels, "ad_num_input_channels") : 0;
}

int ad_num_output_channels(const std::shared_ptr<ad_cx_t>& dev) {
  return dev ? cached_count(dev, dev->num_outputs, ipc::cmd_ad_num_output_channels, "ad_num_output_channels") : 0;
}

double ad_sample_rate(const std::shared_ptr<ad_cx_t>& dev) {
  if (!dev) return 0.0;
  const double known = dev->sample_rate.load();
  // Here 0.0 is the unknown mark, so a rate that came back as 0.0, for instance from an empty
  // reply, is asked for again on the next call.
  if (known != 0.0) return known;
  const json reply = adc_device_request(dev, ipc::cmd_ad_sample_rate, adc_dev_body(*dev));
  const double rate = adc_convert<double>("ad_sample_rate", reply, 0.0, adc_number_of);
  dev->sample_rate = rate;
  return rate;
}

int ad_buffer_size(const std::shared_ptr<ad_cx_t>& dev) {
  if (!dev) return 0;
  // The buffer size has no cached field, so each call costs a round trip to the feeder.
  const json reply = adc_device_request(dev, ipc::cmd_ad_buffer_size, adc_dev_body(*dev));
  return adc_convert<int>("ad_buffer_size", reply, 0, [](const json& r) { return r.get<int>(); });
}

bool ad_set_buffer_size(const std::shared_ptr<ad_cx_t>& dev, int frames) {
  if (!dev) return false;
  json body = adc_dev_body(*dev);
  body[ipc::cmd_key_bs] = frames;
  const json reply = adc_device_request(dev, ipc::cmd_ad_set_buffer_size, body);
  // False covers both a refusal by the feeder and a missing or mistyped reply; the caller cannot
  // tell them apart.
  return adc_convert<bool>("ad_set_buffer_size", reply, false, [](const json& r) { return r.get<bool>(); });
}

void adm_event_sink_t::on_cmd_thread_started() { adc_mark_channel_thread(); }

void adm_event_sink_t::on_cmd_connection_broken(ipc::cmd_endpoint_t* ep) {
  lgr_err(area_broken, "adm_event_sink_t::on_cmd_connection_broken, feeder process is dead or another very bad error");
  if (auto adm = m_adm.lock()) adm_feeder_lost(std::move(adm), ep);
}

void adm_event_sink_t::on_cmd_json(const ipc::cmd_hdr_t* cmd, const json& body, ipc::cmd_json_endpoint_t* ep) {
  // From here on this thread holds a strong reference that may become the last one, so both ways
  // out below hand it to release_on_delivery.
  auto adm = m_adm.lock();
  if (!adm) return;
  adm->unresponsive = false;  // the feeder is heard again
  if (cmd->flags & ipc::cmd_flag_reply) {
    // The answer to a request that gave up waiting: nobody wants it any more.
    lgr_msg(area_client, "adm_event_sink_t::on_cmd_json, a late reply (opcode %u, ticket_id: %u) dropped", cmd->opcode,
            cmd->ticket_id);
    release_on_delivery(std::move(adm));
    return;
  }
  try {
    switch (cmd->opcode) {
      case ipc::cmd_resync_device:
        try {
          // Sends the event's body straight back with a plain send; adc_request would refuse, as
          // this thread is marked as a channel thread.
          ep->send(ipc::cmd_resync_device, body);
        } catch (const ipc::endpoint_exception_e&) {
          // the feeder is gone; nothing to restart
        }
        break;
      case ipc::cmd_audio_device_changed: {
        // Read before the lookup, so an event without flags is dropped before it can add a device
        // or change a cached value.
        const uint32_t flags = body.at(ipc::cmd_key_ch_flags).get<uint32_t>();
        auto dev = find_or_create_device(adm, body);
        if ((flags & ch_sample_rate) && dev) {
          // The lock guards the receiver pointer while it is tested and used; it is empty when the
          // device has no stream.
          std::shared_lock lock(dev->receiver_mutex);
          if (dev->receiver) dev->receiver->m_priority_set = false;
        }
        // The delivery takes this reference along: once a list event has dropped the device from the
        // table it may be the last one, released there.
        deliver(adm, cmd->opcode, body, std::move(dev));
        break;
      }
      case ipc::cmd_audio_device_list_changed:
        // The order matters: the table is already up to date when the subscribers hear of the
        // change, and the release of removed devices is queued ahead of the notification. If the
        // list is malformed, reconcile throws and no notification is queued.
        reconcile(adm, body);
        deliver(adm, cmd->opcode, body);
        break;
      default:
        deliver(adm, cmd->opcode, body);
        break;
    }
  } catch (const std::exception& e) {
    // A bad event costs only itself: the exception ends here, and the manager reference is still
    // handed over below.
    lgr_err(area_client, "adm_event_sink_t::on_cmd_json, event 0x%x ticket_id: %u dropped: %s, json: %s", cmd->opcode,
            cmd->ticket_id, e.what(), ipc::json_text_for_log(body.dump()).c_str());
  }
  release_on_delivery(std::move(adm));
}

ADC_NAMESPACE_END
