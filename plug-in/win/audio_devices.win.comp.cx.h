#pragma once
// The composite device manager of the Windows plug-in: the device access API in the global
// namespace (plug-in/devices/audio_devices.h) over two back-ends with the same operations, the
// feeder client (`asio`, the ASIO devices of the shared feeder process) and the in-process WASAPI
// endpoints (`wasapi`). It lists both back-ends' devices in one list, hands out composite devices
// of its own, forwards every call to the back-end that owns the device, and forwards notifications
// and audio blocks with its own manager and devices in place of the back-end's: callers never see
// a back-end object. A device's name says its back-end ("ASIO: ", "WASAPI: ").
//
// Locks: the listeners mutex is held across the back-ends' subscribe calls (which never wait on a
// notification) but not across their unsubscribe calls, which wait for the notifications running
// on the forwarder: a listener may (un)subscribe from inside a notification meanwhile; a
// device's callbacks mutex is never held across a back-end call; the device lock (shared for
// lookups, exclusive for any change of the indexes and the live set) is never held while a
// listener or a callback runs. Device threads take only the device lock.

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "plug-in/devices/audio_devices.h"
#include "plug-in/feeder_client/adc.namespace.h"
#include "plug-in/win/audio_devices.win.wasapi.h"

class comp_audio_device_change_t;
class comp_audio_callback_t;

// A Win32 slim reader/writer lock, held through std::shared_lock and std::unique_lock.
class comp_srw_lock_t {
 public:
  comp_srw_lock_t() { ::InitializeSRWLock(&m_lock); }
  comp_srw_lock_t(const comp_srw_lock_t&) = delete;
  comp_srw_lock_t& operator=(const comp_srw_lock_t&) = delete;
  void lock() { ::AcquireSRWLockExclusive(&m_lock); }
  void unlock() { ::ReleaseSRWLockExclusive(&m_lock); }
  void lock_shared() { ::AcquireSRWLockShared(&m_lock); }
  void unlock_shared() { ::ReleaseSRWLockShared(&m_lock); }

 private:
  SRWLOCK m_lock;
};

template <typename T>
using comp_index_tt = std::map<std::weak_ptr<T>, std::weak_ptr<ad_cx_t>, std::owner_less<std::weak_ptr<T>>>;

// The destructor gives the feeder manager back first; the members are declared in the order that
// then releases live devices, the WASAPI index, the feeder index, the listeners, then the WASAPI
// manager.
// Listeners still subscribed when the manager goes are unsubscribed from both back-ends first:
// the shared feeder outlives this manager and would call their forwarders.
// Held by std::shared_ptr with `destroy` as its deleter: a last reference dropped on a back-end's
// thread inside one of the manager's forwarders (a device thread during a block, a delivery or
// dispatch thread during a notification) hands the destruction, which waits on the back-ends, to
// a thread of its own.
struct adm_cx_t {
  adm_cx_t() = default;
  adm_cx_t(const adm_cx_t&) = delete;
  adm_cx_t& operator=(const adm_cx_t&) = delete;
  ~adm_cx_t();
  static void destroy(adm_cx_t* adm);

  std::shared_ptr<asio::adm_cx_t> feeder;  // the process's shared feeder manager
  std::shared_ptr<wasapi::adm_cx_t> wasapi;
  std::map<audio_device_change_it*, std::shared_ptr<comp_audio_device_change_t>> listeners;
  std::mutex listeners_mutex;
  comp_index_tt<asio::ad_cx_t> feeder_index;
  comp_index_tt<wasapi::ad_cx_t> wasapi_index;
  std::set<std::shared_ptr<ad_cx_t>, std::owner_less<std::shared_ptr<ad_cx_t>>> live;  // handed out, back-end alive
  comp_srw_lock_t device_lock;  // guards the two indexes and the live set
};

// Exactly one of the two back-end devices is set. A device whose back-end device has gone is
// invalid and answers every query with the empty value.
struct ad_cx_t {
  std::weak_ptr<asio::ad_cx_t> feeder;
  std::weak_ptr<wasapi::ad_cx_t> wasapi;
  std::weak_ptr<adm_cx_t> manager;
  std::map<audio_callback_it*, std::shared_ptr<comp_audio_callback_t>> callbacks;
  std::mutex callbacks_mutex;
};

// One per subscribed listener, subscribed to both back-ends. Runs on the back-ends' delivery
// threads; the composite manager may be gone by then (nothing is forwarded).
class comp_audio_device_change_t : public asio::audio_device_change_it, public wasapi::audio_device_change_it {
 public:
  comp_audio_device_change_t(std::weak_ptr<adm_cx_t> adm, ::audio_device_change_it* listener)
      : m_adm(std::move(adm)), m_listener(listener) {}
  void audio_device_list_changed(const std::shared_ptr<asio::adm_cx_t>& adm) override;
  void audio_device_changed(const std::shared_ptr<asio::adm_cx_t>& adm, const std::shared_ptr<asio::ad_cx_t>& ad,
                            unsigned flags) override;
  void audio_device_list_changed(const std::shared_ptr<wasapi::adm_cx_t>& adm) override;
  void audio_device_changed(const std::shared_ptr<wasapi::adm_cx_t>& adm, const std::shared_ptr<wasapi::ad_cx_t>& ad,
                            uint32_t flags) override;

 private:
  void list_changed();
  template <typename T>
  void changed(const std::shared_ptr<T>& ad, unsigned flags);

  std::weak_ptr<adm_cx_t> m_adm;
  ::audio_device_change_it* m_listener;
};

// One per registered callback and device: the object the back-end's stream calls.
class comp_audio_callback_t : public asio::audio_callback_it, public wasapi::audio_callback_it {
 public:
  comp_audio_callback_t(std::weak_ptr<adm_cx_t> adm, ::audio_callback_it* outer) : m_adm(std::move(adm)), m_outer(outer) {}
  // [device thread] never blocks or allocates, except on a device's first block, which makes its
  // composite device.
  void process_block(asio::audio_callback_cx_t* cx) override;
  void process_block(wasapi::audio_callback_cx_t* cx) override;

 private:
  std::weak_ptr<adm_cx_t> m_adm;
  ::audio_callback_it* m_outer;
};

// The composite device that wraps a back-end device, made on first sight. Empty for an empty
// back-end device.
std::shared_ptr<ad_cx_t> wrap_device(const std::shared_ptr<adm_cx_t>& adm, const std::shared_ptr<asio::ad_cx_t>& dev);
std::shared_ptr<ad_cx_t> wrap_device(const std::shared_ptr<adm_cx_t>& adm, const std::shared_ptr<wasapi::ad_cx_t>& dev);

// Drops from the live set and the indexes every composite device whose back-end device is gone.
void prune_devices(adm_cx_t& adm);
